#pragma once
// Failures of the HTTP client: a reply with an error status, or no usable reply at all.
// Both carry the URL of the request in their message.
#include <string>

#include "rtl/Exception.h"

RTL_DECLARE_EXCEPTION(EHttpError, Exception);

// The host answered with a status outside 2xx (404, 500, a redirect we do not follow).
class EHttpProtocolError : public EHttpError {
public:
  EHttpProtocolError(int errorCode, const std::string& statusLine, const std::string& url);
  int ErrorCode() const { return errorCode_; }

private:
  int errorCode_;
};

// No complete reply: bad URL, unknown host, refused or timed-out connection, a connection
// that ended early, a malformed or oversized reply, or a Disconnect during the transfer.
class EHttpTransportError : public EHttpError {
public:
  EHttpTransportError(const std::string& what, const std::string& url);
};
