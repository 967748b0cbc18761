#ifndef TESTS_UNIT_CERR_CAPTURE_H_
#define TESTS_UNIT_CERR_CAPTURE_H_

#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>

// Redirects std::cerr into a string for the life of the object.
class CerrCapture {
public:
    CerrCapture() : saved_(std::cerr.rdbuf(captured_.rdbuf())) {}
    ~CerrCapture() { std::cerr.rdbuf(saved_); }
    CerrCapture(const CerrCapture&) = delete;
    CerrCapture& operator=(const CerrCapture&) = delete;

    std::string text() const { return captured_.str(); }

private:
    std::ostringstream captured_;
    std::streambuf* saved_;
};

#endif  // TESTS_UNIT_CERR_CAPTURE_H_
