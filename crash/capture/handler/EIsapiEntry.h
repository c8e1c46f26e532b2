#pragma once
// An ISAPI extension's entry: when the module that carries the facility exports
// "HttpExtensionProc", that routine is patched so that each request first hands the facility its
// extension control block (the channel of the error page) and has its write-client callback
// watched, which keeps what the extension last wrote to its client as the last page.

// Patches the export when there is one; EHookDone takes the patch off again.
void InstallIsapiEntry();
