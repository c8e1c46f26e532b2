// The password-request event of a library whose debug names are enciphered under a password of
// its own: the module that reads its data block asks it through the exported event procedures.
#include <string>

#include "crash/capture/handler/EEvents.h"

extern "C" {

// 0: no handler (nobody tells the password); 1: the library's own password; 2: a wrong one.
void CipherLib_AnswerPassword(int answer) {
  TDazideRudEvents& events = DazideRudGlobalEvents();
  events.OnPasswordRequest = nullptr;
  if (answer == 1)
    events.OnPasswordRequest = [](const TVidedoExceptionRecord&, std::string& password) {
      password = CIPHER_LIB_PASSWORD;
    };
  else if (answer == 2)
    events.OnPasswordRequest = [](const TVidedoExceptionRecord&, std::string& password) { password = "wrong"; };
}
}
