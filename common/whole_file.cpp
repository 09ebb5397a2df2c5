/*
 * Reads a whole file into a string whose length is fixed beforehand from the file's size, either
 * from an open handle or by opening a path and handing its handle to the same reader.
 */
#include "common/whole_file.h"

#include <algorithm>

#include "common/handles.h"

namespace wayfarer {

bool ReadWholeFile(HANDLE file, std::string& bytes, uint64_t maxBytes) {
    bytes.clear();
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file, &size)) {
        return false;
    }
    // Also what a 32-bit process could not hold.
    if (size.QuadPart < 0 || static_cast<uint64_t>(size.QuadPart) > maxBytes ||
        static_cast<uint64_t>(size.QuadPart) > bytes.max_size()) {
        ::SetLastError(ERROR_FILE_TOO_LARGE);
        return false;
    }
    // Only the size read at the start is read: bytes the file gains afterwards are left unread.
    bytes.assign(static_cast<size_t>(size.QuadPart), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        // ReadFile takes a DWORD count, so a file over 4 GiB is read in several calls of at most
        // MAXDWORD bytes.
        const DWORD wanted = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, MAXDWORD));
        DWORD read = 0;
        if (!::ReadFile(file, &bytes[done], wanted, &read, nullptr)) {
            // The error is saved before the string is cleared and then set again, so the caller
            // sees the read's own error.
            const DWORD error = ::GetLastError();
            bytes.clear();
            ::SetLastError(error);
            return false;
        }
        if (read == 0) {
            bytes.clear();
            ::SetLastError(ERROR_HANDLE_EOF);
            return false;
        }
        done += read;
    }
    return true;
}

bool ReadWholeFile(const std::wstring& path, DWORD share, std::string& bytes, uint64_t maxBytes) {
    bytes.clear();
    bool read = false;
    DWORD error = ERROR_SUCCESS;
    {
        const unique_hfile file(::CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
        read = file && ReadWholeFile(file.get(), bytes, maxBytes);
        error = ::GetLastError();
    }
    // Closing the file must not change why it was not read.
    ::SetLastError(error);
    return read;
}

}  // namespace wayfarer
