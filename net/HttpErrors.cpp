/*
 * Builds the messages of the two HTTP failures: the given text followed by the request's URL in
 * parentheses, with the status code also kept as a number for protocol errors.
 */
#include "net/HttpErrors.h"

EHttpProtocolError::EHttpProtocolError(int errorCode, const std::string& statusLine,
                                       const std::string& url)
    : EHttpError(statusLine + " (" + url + ")"), errorCode_(errorCode) {}

EHttpTransportError::EHttpTransportError(const std::string& what, const std::string& url)
    : EHttpError(what + " (" + url + ")") {}

RTL_REGISTER_EXCEPTION(EHttpError, Exception);
RTL_REGISTER_EXCEPTION(EHttpProtocolError, EHttpError);
RTL_REGISTER_EXCEPTION(EHttpTransportError, EHttpError);
