#pragma once
// The report handed to the user's mail client by Simple MAPI.
#include <string>
#include <vector>

// At most this many files go with one message.
constexpr std::size_t kMaxMapiFiles = 32;

// Sends through the registered mail client's library (else mapi32.dll); showDialog lets the
// client show its own send dialog. True when sent, and when the user cancelled (then
// DeliveryState().MailCancelled is set, so that no success is reported); false, with the MAPI
// warning, on any failure.
bool SendMAPIMail(const std::string& addresses, const std::string& subject, const std::string& body,
                  const std::vector<std::string>& attachments, const std::vector<std::string>& extraFiles,
                  bool showDialog);
// The file names in one text separated by "," or ";".
bool SendMAPIMailWithFileList(const std::string& addresses, const std::string& subject, const std::string& body,
                              const std::string& fileNames, bool showDialog);
