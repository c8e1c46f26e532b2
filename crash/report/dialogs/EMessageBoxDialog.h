#pragma once
// The message-box style exception dialog: an apology with the exception message, the offer to
// send the report with what the user was doing and the user's e-mail address, the terminate or
// restart choice, and a link that opens the detailed dialog instead.
#include <string>

#include "crash/report/dialogs/EExceptionDialog.h"

// The address the user last entered in this run; "" until one was.
extern std::string UserEmail;
// The report's user e-mail field: the address last entered, else the one "DazideRud.ini" keeps.
std::string GetReportUserEmail();

// Runs VD_MS_DIALOG modally; the choice is left in EDialogState, DialogType 3 when the user
// asked for the detailed dialog.
void RunMessageBoxDialog(const TExceptionDialogInput& input);
