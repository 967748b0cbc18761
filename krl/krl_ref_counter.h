#ifndef KRL_KRL_REF_COUNTER_H_
#define KRL_KRL_REF_COUNTER_H_

#include <atomic>
#include <boost/intrusive_ptr.hpp>

// Virtual base of the library's reference-counted objects (access points, request handlers, caches),
// held through boost::intrusive_ptr. Counting is thread-safe: the library keeps its own reference to a
// handler on its threads while the request runs.
class KRLRefCounter {
public:
    KRLRefCounter() = default;
    KRLRefCounter(const KRLRefCounter&) = delete;
    KRLRefCounter& operator=(const KRLRefCounter&) = delete;

    void addRef() { count_.fetch_add(1, std::memory_order_relaxed); }
    void release() {
        if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

protected:
    virtual ~KRLRefCounter() = default;

private:
    std::atomic<long> count_{0};
};

inline void intrusive_ptr_add_ref(KRLRefCounter* object) { object->addRef(); }
inline void intrusive_ptr_release(KRLRefCounter* object) { object->release(); }

#endif  // KRL_KRL_REF_COUNTER_H_
