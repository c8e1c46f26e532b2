#include "crash/report/side/EInternalErrorMail.h"

#include "crash/capture/handler/EInternalError.h"
#include "crash/report/transport/EMapiMail.h"

namespace {

// The client shows its own send window: the user sees what goes out.
bool MailThroughClient(const std::string& recipients, const std::string& subject, const std::string& body,
                       const std::string& fileName) {
  return SendMAPIMailWithFileList(recipients, subject, body, fileName, true);
}

}  // namespace

void InstallInternalErrorMailer() { SetInternalErrorMailer(&MailThroughClient); }
