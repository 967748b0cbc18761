/*
 * Prints a failed request's message and keeps its code for the waiting thread.
 */
#include "common/dummy_handler.h"

#include <iostream>

void DummyHandler::handleError(const KRLRequestErrorData& error) {
    errorMessage = error.message;
    std::cerr << "Operation failed: " << error.message << std::endl;
    resultCode = error.code;
}
