#pragma once
// The update host: its lists and the existence test of a remote file.
#include <string>

#include "net/HttpClient.h"

// "http://" + the update host + "/quintara.txt": the list every user sees.
std::string UrlListaGeral();
// The list of one client, by client code.
std::string UrlListaCliente(const std::string& codigoCliente);
// True when a HEAD request answers with a Content-Length above 0. An error status counts as
// missing; a failure to reach the host raises. aguardar, when given, is the client's OnWait.
bool ArquivoExisteServidor(const std::string& url, const THttpWaitEvent& aguardar = nullptr);
