// Win32 backend of the platform services: one system call each.
#include <windows.h>

#include "platform/fileio.h"
#include "platform/paths.h"
#include "platform/state.h"
#include "platform/platform.h"
#include "platform/platform_win32.h"

void* allocateTemplateBlock(uint32_t size) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    if (!block) return 0;
    void* locked = GlobalLock(block);
    if (!locked) GlobalFree(block);
    return locked;
}

void releaseTemplateBlock(void* locked) {
    if (!locked) return;
    HGLOBAL block = GlobalHandle(locked);
    GlobalUnlock(block);
    GlobalFree(block);
}

static HKEY rootKey(uint32_t root) {
    switch (root) {
    case ROOT_CLASSES: return HKEY_CLASSES_ROOT;
    case ROOT_LOCAL_MACHINE: return HKEY_LOCAL_MACHINE;
    case ROOT_USERS: return HKEY_USERS;
    default: return HKEY_CURRENT_USER;
    }
}

int readRegistryText(uint32_t root, const char* subkey, const char* valueName, char* out, uint32_t capacity) {
    HKEY key;
    if (RegOpenKeyExA(rootKey(root), subkey, 0, KEY_READ, &key) != ERROR_SUCCESS) return REGISTRY_NO_KEY;
    // Read into a buffer of its own: a value longer than the path buffer
    // fails with ERROR_MORE_DATA and must leave the caller's text as it was.
    char value[MAX_PATH + 1];
    DWORD size = sizeof value - 1;
    LONG result = RegQueryValueExA(key, valueName, 0, 0, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) return REGISTRY_NO_VALUE;
    value[size < sizeof value ? size : sizeof value - 1] = 0;
    copyText(out, value, capacity);
    return REGISTRY_VALUE_READ;
}

void readIniText(const char* file, const char* section, const char* key, const char* fallback, char* out,
                 uint32_t capacity) {
    GetPrivateProfileStringA(section, key, fallback, out, capacity, file);
    out[capacity - 1] = 0;
}

#ifdef ZORVAT_IMAGE
bool isLeadByte(uint8_t byte) { return IsDBCSLeadByte(byte) != 0; }
#else
// The builder and the tests: the image has no code page but the system's.
uint32_t leadByteCodePage = 0;

bool isLeadByte(uint8_t byte) {
    return (leadByteCodePage ? IsDBCSLeadByteEx(leadByteCodePage, byte) : IsDBCSLeadByte(byte)) != 0;
}
#endif

bool enterFolder(const char* path) { return SetCurrentDirectoryA(path) != 0; }

bool findStoredName(const char* path, char* name, uint32_t capacity) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(path, &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    copyText(name, found.cFileName, capacity);
    return true;
}

uint32_t fileAttributes(const char* path) { return GetFileAttributesA(path); }

bool setFileAttributes(const char* path, uint32_t attributes) { return SetFileAttributesA(path, attributes) != 0; }

bool diskSpace(const char* root, DiskSpace* space) {
    DWORD sectors, bytes, freeClusters, total;
    if (!GetDiskFreeSpaceA(root, &sectors, &bytes, &freeClusters, &total)) return false;
    space->sectorsPerCluster = sectors;
    space->bytesPerSector = bytes;
    space->freeClusters = freeClusters;
    space->totalClusters = total;
    return true;
}

void windowsFolder(char* out, uint32_t capacity) {
    UINT length = GetWindowsDirectoryA(out, capacity);
    if (length == 0 || length >= capacity) out[0] = 0;
}

void systemFolder(char* out, uint32_t capacity) {
    UINT length = GetSystemDirectoryA(out, capacity);
    if (length == 0 || length >= capacity) out[0] = 0;
}

uint32_t findSharedFile(const char* fileName, const char* windowsDir, const char* appDir, char* currentDir,
                        char* destinationDir, uint32_t capacity) {
    UINT currentLength = capacity, destinationLength = capacity;
    currentDir[0] = destinationDir[0] = 0;
    DWORD result = VerFindFileA(VFFF_ISSHAREDFILE, const_cast<char*>(fileName), const_cast<char*>(windowsDir),
                                const_cast<char*>(appDir), currentDir, &currentLength, destinationDir,
                                &destinationLength);
    currentDir[capacity - 1] = destinationDir[capacity - 1] = 0;
    return result;
}

// The error of the last failed delete or rename, read at once: any later
// system call may overwrite it.
static DWORD lastFailure;

static bool remember(BOOL done) {
    lastFailure = done ? 0 : GetLastError();
    return done != 0;
}

bool deleteFile(const char* path) { return remember(DeleteFileA(path)); }

bool renameFile(const char* from, const char* to) { return remember(MoveFileA(from, to)); }

bool createFolder(const char* path) { return remember(CreateDirectoryA(path, 0)); }

// GetVersion's top bit is set on Windows 9x (and Win32s), clear on NT.
bool replacesInOneStep() { return (GetVersion() & 0x80000000u) == 0; }

bool replaceFile(const char* from, const char* to) {
    return remember(MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
}

// Windows 9x has no volume handle to flush; on NT opening one needs an
// administrator's rights, and a network path has no drive letter to open.
bool flushVolumeWrites(const char* path) {
    if (!replacesInOneStep() || !path[0] || path[1] != ':') return false;
    char volume[] = "\\\\.\\X:";
    volume[4] = path[0];
    HANDLE handle = CreateFileA(volume, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0,
                                OPEN_EXISTING, 0, 0);
    if (handle == INVALID_HANDLE_VALUE) return false;
    bool flushed = FlushFileBuffers(handle) != 0;
    CloseHandle(handle);
    return flushed;
}

// A Windows file's permissions beyond the read-only attribute are its
// folder's to give; the engine restores the read-only attribute itself.
void keepPermissions(const char*, const char*) {}

bool lastFailureWasDenied() {
    return lastFailure == ERROR_ACCESS_DENIED || lastFailure == ERROR_SHARING_VIOLATION ||
           lastFailure == ERROR_LOCK_VIOLATION;
}

static FILETIME fileTimeAt(const uint8_t* bytes) {
    FILETIME time;
    time.dwLowDateTime = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<DWORD>(bytes[3]) << 24;
    time.dwHighDateTime = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | static_cast<DWORD>(bytes[7]) << 24;
    return time;
}

bool setFileTimes(FileHandle file, const uint8_t* times) {
    FILETIME created = fileTimeAt(times), accessed = fileTimeAt(times + 8), written = fileTimeAt(times + 16);
    return SetFileTime(reinterpret_cast<HANDLE>(file), &created, &accessed, &written) != 0;
}

bool fileVersion(const char* path, uint32_t version[4]) {
    DWORD ignored;
    DWORD size = GetFileVersionInfoSizeA(const_cast<char*>(path), &ignored);
    if (size == 0) return false;
    uint8_t* block;
    if (!allocateBuffer(size, block)) return false;
    bool found = false;
    VS_FIXEDFILEINFO* info;
    UINT length;
    if (GetFileVersionInfoA(const_cast<char*>(path), 0, size, block) &&
        VerQueryValueA(block, const_cast<char*>("\\"), reinterpret_cast<void**>(&info), &length) &&
        length >= sizeof(VS_FIXEDFILEINFO)) {
        version[0] = info->dwFileVersionMS;
        version[1] = info->dwFileVersionLS;
        version[2] = info->dwProductVersionMS;
        version[3] = info->dwProductVersionLS;
        found = true;
    }
    releaseBuffer(block);
    return found;
}

bool fileIsHeld(const char* path) {
    DWORD access = replacesInOneStep() ? DELETE : GENERIC_READ;
    DWORD sharing = replacesInOneStep() ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : 0;
    HANDLE file = CreateFileA(path, access, sharing, 0, OPEN_EXISTING, 0, 0);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return false;
    }
    DWORD error = GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// The Restart Manager's names and sizes (restartmanager.h): a session key
// of 32 characters and its terminator; RM_PROCESS_INFO is 668 bytes, the
// program's name 256 characters from byte 12.
enum {
    SESSION_KEY_CHARACTERS = 33,
    PROCESS_INFO_SIZE = 668,
    PROCESS_NAME_AT = 12,
    PROCESS_NAME_CHARACTERS = 256,
    MOST_HOLDERS = 8,
};

RestartManagerCalls restartManager;

// A function of the library as the type it has (RestartManagerCalls).
template <typename Call>
static void findCall(HMODULE library, const char* name, Call& call) {
    call = reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

// Looks for the library once, by its full path in the system folder: a
// file of that name beside the update (a download folder) is never loaded.
static bool restartManagerAvailable() {
    if (!restartManager.loaded) {
        restartManager.loaded = true;
        char path[PATH_CAPACITY];
        UINT length = GetSystemDirectoryA(path, PATH_CAPACITY);
        HMODULE library = 0;
        if (length && length < PATH_CAPACITY && appendText(path, "\\rstrtmgr.dll", PATH_CAPACITY))
            library = LoadLibraryA(path);
        if (library) {
            findCall(library, "RmStartSession", restartManager.startSession);
            findCall(library, "RmEndSession", restartManager.endSession);
            findCall(library, "RmRegisterResources", restartManager.registerResources);
            findCall(library, "RmGetList", restartManager.getList);
            findCall(library, "RmShutdown", restartManager.shutdown);
            findCall(library, "RmRestart", restartManager.restart);
        }
    }
    return restartManager.startSession && restartManager.endSession && restartManager.registerResources &&
           restartManager.getList;
}

// A session with the files registered, their names widened from the ANSI
// code page; 0 when there is none. The wide names live in one block that
// the caller releases.
static unsigned long startSessionFor(const char* const* paths, uint32_t count, unsigned long* session) {
    if (!restartManagerAvailable() || count == 0 || count > 0x10000) return 0;
    wchar_t key[SESSION_KEY_CHARACTERS];
    fillBytes(key, 0, sizeof key);
    if (restartManager.startSession(session, 0, key) != 0) return 0;
    wchar_t* names;
    const wchar_t** list;
    bool registered = false;
    if (allocateZeroed(count * PATH_CAPACITY * uint32_t(sizeof(wchar_t)), names)) {
        if (allocateZeroed(count * uint32_t(sizeof(wchar_t*)), list)) {
            bool widened = true;
            for (uint32_t i = 0; i < count && widened; ++i) {
                list[i] = names + i * PATH_CAPACITY;
                widened = MultiByteToWideChar(CP_ACP, 0, paths[i], -1, names + i * PATH_CAPACITY, PATH_CAPACITY) > 0;
            }
            registered = widened && restartManager.registerResources(*session, count, list, 0, 0, 0, 0) == 0;
            releaseBuffer(list);
        }
        releaseBuffer(names);
    }
    if (registered) return 1;
    restartManager.endSession(*session);
    return 0;
}

bool findHoldingPrograms(const char* path, char* names, uint32_t capacity) {
    if (capacity) names[0] = 0;
    unsigned long session;
    if (!startSessionFor(&path, 1, &session)) return false;
    uint8_t* processes;
    unsigned needed = 0, count = MOST_HOLDERS;
    unsigned long reasons = 0;
    if (allocateZeroed(MOST_HOLDERS * PROCESS_INFO_SIZE, processes)) {
        // More programs than room (ERROR_MORE_DATA) names none of them.
        if (restartManager.getList(session, &needed, &count, processes, &reasons) == 0) {
            for (unsigned i = 0; i < count && i < MOST_HOLDERS; ++i) {
                const wchar_t* wide = reinterpret_cast<const wchar_t*>(processes + i * PROCESS_INFO_SIZE + PROCESS_NAME_AT);
                char name[PROCESS_NAME_CHARACTERS];
                int length = WideCharToMultiByte(CP_ACP, 0, wide, -1, name, sizeof name, 0, 0);
                if (length <= 1) continue;
                name[sizeof name - 1] = 0;
                if (names[0]) appendText(names, ", ", capacity);
                appendText(names, name, capacity);
            }
        }
        releaseBuffer(processes);
    }
    restartManager.endSession(session);
    return capacity && names[0];
}

static unsigned long closedSession;   // a session whose programs were closed; 0 = none
static bool programsClosed;

bool closeHoldingPrograms(const char* const* paths, uint32_t count) {
    restartClosedPrograms();
    unsigned long session;
    if (!restartManager.shutdown || !startSessionFor(paths, count, &session)) return false;
    if (restartManager.shutdown(session, 0, 0) == 0) {
        closedSession = session;
        programsClosed = true;
        return true;
    }
    // Some closed and some refused: the closed ones still start again.
    closedSession = session;
    programsClosed = true;
    return false;
}

void restartClosedPrograms() {
    if (!programsClosed) return;
    programsClosed = false;
    if (restartManager.restart) restartManager.restart(closedSession, 0, 0);
    restartManager.endSession(closedSession);
}

// Windows 9x: a line of [Rename] in WININIT.INI, each name short: "to=from"
// puts from in the place of to, "NUL=from" deletes from. The system's
// profile writer keeps one line a key, so a delete is written under the
// key "xyz", and the three bytes of that key become NUL in place. A file
// that does not exist yet has no short name: an empty one is made in its
// place for the file system to give it one (WININIT replaces it), and goes
// again when the line cannot be written.
static bool renameInWininit(const char* from, const char* to) {
    char shortFrom[PATH_CAPACITY], shortTo[PATH_CAPACITY], file[PATH_CAPACITY];
    if (GetShortPathNameA(from, shortFrom, PATH_CAPACITY) - 1 >= PATH_CAPACITY - 1) return false;
    bool placeholder = false;
    if (to && fileAttributes(to) == NO_ATTRIBUTES) {
        FileHandle made = createNew(to);
        if (made == NO_FILE) return false;
        closeFile(made);
        placeholder = true;
    }
    UINT length = GetWindowsDirectoryA(file, PATH_CAPACITY);
    bool written = (!to || GetShortPathNameA(to, shortTo, PATH_CAPACITY) - 1 < PATH_CAPACITY - 1) && length &&
                   length < PATH_CAPACITY && appendText(file, "\\WININIT.INI", PATH_CAPACITY) &&
                   WritePrivateProfileStringA("Rename", to ? shortTo : "xyz", shortFrom, file);
    if (!written) {
        if (placeholder) deleteFile(to);
        return false;
    }
    WritePrivateProfileStringA(0, 0, 0, file);   // flush the system's cache to the file
    if (to) return true;

    FileHandle text = openExisting(file, 2);
    if (text == NO_FILE) return false;
    uint32_t size = fileSize(text);
    uint8_t* bytes;
    bool marked = false;
    if (allocateBuffer(size ? size : 1, bytes)) {
        if (readExact(text, bytes, size) == READ_OK) {
            int32_t line = findRenameLine(bytes, size, shortFrom);
            marked = line >= 0 && seekFileTo(text, static_cast<uint32_t>(line)) == static_cast<uint32_t>(line) &&
                     writeAll(text, "NUL", 3) == 0;
        }
        releaseBuffer(bytes);
    }
    closeFile(text);
    return marked;
}

bool replaceAtRestart(const char* from, const char* to) {
    if (!replacesInOneStep()) return renameInWininit(from, to);
    return remember(MoveFileExA(from, to, MOVEFILE_DELAY_UNTIL_REBOOT | (to ? MOVEFILE_REPLACE_EXISTING : 0)));
}
