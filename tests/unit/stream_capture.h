#ifndef TESTS_UNIT_STREAM_CAPTURE_H_
#define TESTS_UNIT_STREAM_CAPTURE_H_

#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>

// Redirects a standard stream into a string for the life of the object.
class StreamCapture {
public:
    explicit StreamCapture(std::ostream& stream) : stream_(stream), saved_(stream.rdbuf(captured_.rdbuf())) {}
    ~StreamCapture() { stream_.rdbuf(saved_); }
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;

    std::string text() const { return captured_.str(); }

private:
    std::ostream& stream_;
    std::ostringstream captured_;
    std::streambuf* saved_;
};

#endif  // TESTS_UNIT_STREAM_CAPTURE_H_
