#pragma once
// The report uploaded to a web server: posted as a multipart form over HTTP or HTTPS, or stored
// on an FTP server. Results are codes: 0 sent, -1 WinInet missing, otherwise the WinInet error
// or the server's refusing status or reply number.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "crash/report/transport/EHttpUrl.h"

// Step 0 before connecting (total bytes), 1 connected, 2 after each piece (total, sent so far).
using TUploadProgress = std::function<void(int step, std::int64_t total, std::int64_t sent)>;

// The proxy of every upload of the process; one without a host is none.
void SetUploadProxy(const THttpAddress& proxy);
const THttpAddress& UploadProxy();

// fields are "name=value" texts; each existing file of files goes as the part
// "el_upload_file_" + its index, named by names (same index).
int UploadByHTTP(const std::string& host, const std::string& user, const std::string& password, std::string& errorText,
                 const TUploadProgress& progress, const std::vector<std::string>& fields,
                 const std::vector<std::string>& files, const std::vector<std::string>& names, bool https,
                 std::uint16_t port, const std::string& path);
// Each existing file is stored in folder under its name of names (same index). Passive mode
// first; a server without it is asked again in active mode.
int UploadByFTP(const std::string& host, const std::string& folder, const std::string& user, std::string& errorText,
                const TUploadProgress& progress, const std::vector<std::string>& names,
                const std::vector<std::string>& files, std::uint16_t port, const std::string& password);
