#ifndef KRL_KRL_EID_H_
#define KRL_KRL_EID_H_

#include <string>

// A globally unique identifier kept as its text form; the empty text is the invalid (empty) value.
class KRLGUIDBase {
public:
    KRLGUIDBase() = default;
    explicit KRLGUIDBase(std::string text) : text_(std::move(text)) {}

    bool isValid() const { return !text_.empty(); }
    const std::string& toString() const { return text_; }

    bool operator==(const KRLGUIDBase& other) const { return text_ == other.text_; }
    bool operator!=(const KRLGUIDBase& other) const { return text_ != other.text_; }
    bool operator<(const KRLGUIDBase& other) const { return text_ < other.text_; }

private:
    std::string text_;
};

// The stable ID of an environment (a node or a container).
class KRLEID : public KRLGUIDBase {
public:
    using KRLGUIDBase::KRLGUIDBase;
};

struct KRLRealm {
    // The realm of the agents' own user accounts.
    static const KRLGUIDBase systemRealmID;
};

#endif  // KRL_KRL_EID_H_
