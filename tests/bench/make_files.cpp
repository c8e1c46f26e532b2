// The physical limit of extracting many files under Wine: creates the files a list names, with
// the sizes it gives, by the bare system calls an extractor cannot avoid (create the folder once,
// create the file, write it in one call, set its time, close it), and nothing else.
//   make_files LIST FOLDER
// LIST holds one "name<TAB>size" line per file, names relative with "/" separators.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fputs("usage: make_files LIST FOLDER\n", stderr);
    return 2;
  }
  std::ifstream list(argv[1]);
  const std::wstring base = std::wstring(argv[2]) + L"\\";
  CreateDirectoryW(argv[2], nullptr);
  std::set<std::wstring> folders;
  std::vector<char> data;
  const SYSTEMTIME when{2024, 5, 0, 17, 10, 30, 0, 0};
  FILETIME stamp;
  SystemTimeToFileTime(&when, &stamp);
  std::string line;
  while (std::getline(list, line)) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) return 1;
    std::wstring name = base + std::wstring(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(tab));
    for (auto& c : name)
      if (c == L'/') c = L'\\';
    const std::wstring folder = name.substr(0, name.rfind(L'\\'));
    if (folders.insert(folder).second) CreateDirectoryW(folder.c_str(), nullptr);
    data.assign(std::stoul(line.substr(tab + 1)), 'x');
    const HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    const bool good = WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
                      written == data.size() && SetFileTime(file, nullptr, nullptr, &stamp);
    CloseHandle(file);
    if (!good) return 1;
  }
  return 0;
}
