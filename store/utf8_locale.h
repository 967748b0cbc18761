#ifndef STORE_UTF8_LOCALE_H_
#define STORE_UTF8_LOCALE_H_

#include <locale.h>

namespace store {

// Sets the calling thread's character type to UTF-8 while it lives, so that libarchive keeps names that are
// valid UTF-8 as UTF-8 in a pax archive and hands them back byte for byte (other names travel as bytes);
// does nothing where that locale is missing. Lives and dies on one thread.
class Utf8ThreadLocale {
public:
    Utf8ThreadLocale() : utf8_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))) {
        if (utf8_ != static_cast<locale_t>(0)) previous_ = ::uselocale(utf8_);
    }
    ~Utf8ThreadLocale() {
        if (utf8_ == static_cast<locale_t>(0)) return;
        ::uselocale(previous_);
        ::freelocale(utf8_);
    }
    Utf8ThreadLocale(const Utf8ThreadLocale&) = delete;
    Utf8ThreadLocale& operator=(const Utf8ThreadLocale&) = delete;

private:
    locale_t utf8_;
    locale_t previous_ = static_cast<locale_t>(0);
};

}  // namespace store

#endif  // STORE_UTF8_LOCALE_H_
