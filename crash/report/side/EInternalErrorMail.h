#pragma once
// Hands the facility's internal-error file to the user's mail client, when the user agrees in
// the internal-error box. The program calls it once, after the facility has started.
void InstallInternalErrorMailer();
