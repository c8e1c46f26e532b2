#pragma once
// The report handed to the registered mail program as a "mailto:" command line.
#include <cstdint>
#include <string>

// How long the mail program may stay open before the mail counts as handed over.
constexpr std::uint32_t kMailtoWaitMs = 60000;

// Starts the mailto command of the classes root with the addresses, the subject and the message
// followed by the report (cut to fit the command line, with a note saying so). True when the
// program ended, or still runs after waitMs; false, with the shell warning, when it could not
// start or an address is one no mail should go to.
bool SendMailtoMail(const std::string& addresses, const std::string& subject, const std::string& message,
                    const std::string& reportText, std::uint32_t waitMs = kMailtoWaitMs);
