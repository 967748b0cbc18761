#ifndef COMMON_CMD_LINE_ARGUMENT_H_
#define COMMON_CMD_LINE_ARGUMENT_H_

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <list>
#include <stdexcept>
#include <string>

// One row of a static option table; a table ends with a row whose id is 0. Rows that share an id are
// aliases of one option.
struct CmdLineArgumentSpec {
    int32_t id;
    char shortName;
    const char* longName;
    int32_t type;
};

// Type codes of CmdLineArgumentSpec::type.
enum CmdLineArgumentType : int32_t {
    Bool = 1,
    Int = 2,
    String = 3,
    Date = 4,
};
constexpr int32_t ListOf = static_cast<int32_t>(0x80000000u);

// The words of the command line after the program name; every parse phase consumes from the front.
// The strings belong to argv and are never copied or changed.
using CmdLineTokens = std::list<const char*>;

class CmdLineArgumentList;

// One parsed option. Subclasses add the value and answer the accessor of their own kind; every other
// accessor raises BadType naming no option.
class CmdLineArgument {
public:
    // An option's value is missing or not of its type; what() is the type name of the argument.
    class BadType : public std::runtime_error {
    public:
        BadType(const std::string& typeName, const std::string& longName, char shortName)
            : std::runtime_error(typeName), longName(longName), shortName(shortName) {}
        std::string longName;
        char shortName;
    };

    // A well-typed value that is not acceptable; carries nothing.
    class InvalidArgument : public std::runtime_error {
    public:
        InvalidArgument() : std::runtime_error("") {}
    };

    CmdLineArgument(int32_t type, int32_t id, const char* longName, char shortName)
        : type(type), id(id), longName(longName ? longName : ""), shortName(shortName) {}
    virtual ~CmdLineArgument() = default;
    CmdLineArgument(const CmdLineArgument&) = delete;
    CmdLineArgument& operator=(const CmdLineArgument&) = delete;

    // Reads the option's value from the front of tokens, removing what it consumed.
    virtual void parse(CmdLineTokens& tokens) = 0;

    virtual std::string typeName() const { return ""; }
    virtual int32_t intValue() const { throw BadType(typeName(), "", 0); }
    virtual const std::string& stringValue() const { throw BadType(typeName(), "", 0); }
    virtual const CmdLineArgumentList& listValue() const { throw BadType(typeName(), "", 0); }
    virtual const int32_t& dateValue() const { throw BadType(typeName(), "", 0); }

    const int32_t type;
    const int32_t id;
    const std::string longName;  // empty when the option has no long form
    const char shortName;        // 0 when the option has no short form

protected:
    BadType badType() const { return BadType(typeName(), longName, shortName); }
};

using CmdLineArgumentPtr = boost::shared_ptr<CmdLineArgument>;

// A flag: its presence in the parse result is its value.
class CmdLineArgumentBool : public CmdLineArgument {
public:
    using CmdLineArgument::CmdLineArgument;
    void parse(CmdLineTokens&) override {}
    std::string typeName() const override { return "boolean"; }
};

// Reads the leading decimal number of a word as a 32-bit strtoul does, kept as a 32-bit signed value;
// trailing characters are ignored. False when no character could be converted.
bool readDecimal32(const char* word, int32_t* value);

// One decimal word, read like strtoul and kept as a 32-bit signed value.
class CmdLineArgumentInt : public CmdLineArgument {
public:
    using CmdLineArgument::CmdLineArgument;
    void parse(CmdLineTokens& tokens) override;
    std::string typeName() const override { return "integer"; }
    int32_t intValue() const override { return value_; }

private:
    int32_t value_ = 0;
};

// One word, whatever it looks like, re-encoded through the process locale.
class CmdLineArgumentString : public CmdLineArgument {
public:
    using CmdLineArgument::CmdLineArgument;
    void parse(CmdLineTokens& tokens) override;
    std::string typeName() const override { return "string"; }
    const std::string& stringValue() const override { return value_; }

private:
    std::string value_;
};

// The consecutive non-option words that follow the option, each parsed as an element of the element type.
class CmdLineArgumentList : public CmdLineArgument {
public:
    using CmdLineArgument::CmdLineArgument;
    void parse(CmdLineTokens& tokens) override;
    std::string typeName() const override { return "list"; }
    const CmdLineArgumentList& listValue() const override { return *this; }

    const std::list<CmdLineArgumentPtr>& elements() const { return elements_; }

private:
    std::list<CmdLineArgumentPtr> elements_;
};

// No date syntax is accepted: parsing always fails.
class CmdLineArgumentDate : public CmdLineArgument {
public:
    using CmdLineArgument::CmdLineArgument;
    void parse(CmdLineTokens& tokens) override;
    std::string typeName() const override { return "date"; }
    const int32_t& dateValue() const override { return value_; }

private:
    int32_t value_ = 0;
};

// Builds the argument object for one type code (the list bit included); the caller lets it parse.
CmdLineArgumentPtr makeArgument(int32_t type, int32_t id, const char* longName, char shortName);

#endif  // COMMON_CMD_LINE_ARGUMENT_H_
