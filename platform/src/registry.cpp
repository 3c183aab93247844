// Registry store over the REGEDIT4-style files.
#include "platform/registry.h"

#include "platform/atomic_file.h"
#include "platform/log.h"
#include "platform/program_dir.h"
#include "platform/registry_text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace registry {

namespace {

constexpr off_t kMaxFileSize = 16 * 1024 * 1024;

const char* RootName(RegistryRoot root) {
    switch (root) {
    case RegistryRoot::LocalMachine: return "HKEY_LOCAL_MACHINE";
    case RegistryRoot::ClassesRoot: return "HKEY_CLASSES_ROOT";
    case RegistryRoot::CurrentUser: return "HKEY_CURRENT_USER";
    }
    return "HKEY_LOCAL_MACHINE";
}

// Only CurrentUser has a file of its own. The other two roots share the machine file, where the
// root name at the start of each key path keeps them apart.
std::string FileFor(RegistryRoot root) {
    return root == RegistryRoot::CurrentUser ? UserFilePath() : MachineFilePath();
}

// What is compared to notice that a file was edited or replaced. A missing file has the default
// identity, so its empty document can be served from the cache too.
struct FileIdentity {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t mtimeNs = 0;
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity Identify(const struct stat& st) {
    return FileIdentity{true, st.st_dev, st.st_ino, st.st_size,
                        static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

FileIdentity IdentifyPath(const std::string& path) {
    struct stat st{};
    if (stat(path.c_str(), &st) != 0)
        return FileIdentity{};
    return Identify(st);
}

struct LoadedFile {
    FileIdentity identity;
    RegistryDocument doc;
    bool unreadable = false; // exists but could not be read whole: never written
    std::string problem;
};

LoadedFile LoadFromDisk(const std::string& path) {
    LoadedFile f;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file is not a problem: it loads as an empty document, and the first write
        // creates it. Other errors mark the file unreadable, which keeps Modify from replacing
        // content it has not seen.
        if (errno != ENOENT) {
            f.unreadable = true;
            f.problem = std::strerror(errno);
        }
        return f;
    }
    struct stat st{};
    // Checked on the open descriptor, so the checks and the identity belong to the very file that
    // is read, even if another one is renamed over the path meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileSize) {
        f.unreadable = true;
        f.problem = S_ISREG(st.st_mode) ? "file is too large" : "not a regular file";
        close(fd);
        return f;
    }
    f.identity = Identify(st);
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = read(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            f.unreadable = true;
            f.problem = std::strerror(errno);
            close(fd);
            return f;
        }
        // The file became shorter after fstat; the text is cut below to what was read.
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    text.resize(done);
    f.doc = ParseRegistryText(text);
    return f;
}

// Process-wide cache of the two files.
struct Store {
    std::mutex mutex;
    std::map<std::string, LoadedFile> files;
    std::map<std::string, std::string> reported; // path -> last problem logged
};

Store& TheStore() {
    // Never destroyed, so code that runs during exit can still use it.
    static Store* store = new Store;
    return *store;
}

// Logs a damaged or unreadable file once per distinct problem.
void ReportProblems(Store& store, const std::string& path, const LoadedFile& f) {
    std::string signature;
    char text[1600];
    if (f.unreadable) {
        std::snprintf(text, sizeof text, "Registry file %s cannot be read (%s); its values are not changed",
                      path.c_str(), f.problem.c_str());
        signature = text;
    } else if (!f.doc.issues.empty()) {
        // Every line that could not be read, up to a few, each with its reason.
        constexpr size_t kListed = 8;
        std::string lines;
        for (size_t i = 0; i < f.doc.issues.size() && i < kListed; ++i) {
            const ParseIssue& issue = f.doc.issues[i];
            lines += (i ? "; line " : "line ") + std::to_string(issue.line) + " (" + issue.reason + ")";
            // Line numbers move when the file is rewritten; they are not part of the identity.
            signature += issue.reason + "/";
        }
        if (f.doc.issues.size() > kListed)
            lines += "; " + std::to_string(f.doc.issues.size() - kListed) + " more";
        std::snprintf(text, sizeof text,
                      "Registry file %s is damaged at %s; the values of those lines are not read and the lines are "
                      "kept unchanged",
                      path.c_str(), lines.c_str());
        // The count makes issues beyond the listed ones part of the signature: reasons a and b
        // give "a/b/2".
        signature += std::to_string(f.doc.issues.size());
    }
    std::string& last = store.reported[path];
    // A file without problems leaves the stored signature as it is, so the same damage coming back
    // later is not logged again until ResetCache.
    if (signature.empty() || signature == last)
        return;
    last = signature;
    // The store is locked here and the message can reach the log sink, so a sink must not call
    // back into the registry.
    LogMessage(LogError, "%s", text);
}

// Current contents, re-read when the file changed on disk.  Store locked.
LoadedFile& Current(Store& store, const std::string& path) {
    auto it = store.files.find(path);
    const FileIdentity now = IdentifyPath(path);
    // An unreadable file is tried again on each access, since a change of permissions alters none
    // of the compared fields.
    if (it != store.files.end() && it->second.identity == now && !it->second.unreadable)
        return it->second;
    LoadedFile f = LoadFromDisk(path);
    ReportProblems(store, path, f);
    // The reference points into the cache, so it may be used only while the store stays locked.
    return store.files[path] = std::move(f);
}

bool MakeDirectories(const std::string& dir) {
    if (dir.empty())
        return true;
    struct stat st{};
    if (stat(dir.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    // The search starts before the last character to skip a trailing slash: for "/a/b/" it starts
    // at index 3 and finds the slash at 2, so the parent is "/a".
    const size_t slash = dir.find_last_of('/', dir.size() > 1 ? dir.size() - 2 : 0);
    if (slash != std::string::npos && slash > 0 && !MakeDirectories(dir.substr(0, slash)))
        return false;
    // EEXIST means that someone else created the folder after the stat above.
    return mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST;
}

// Holds an exclusive flock for its lifetime and waits for as long as another process has it. The
// lock is advisory: it works only among programs that take the same one.
class FileLock {
public:
    explicit FileLock(const std::string& path) {
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0)
            return;
        while (flock(fd_, LOCK_EX) != 0) {
            // A signal only interrupts the wait; other errors give up, and held() then reports
            // false.
            if (errno != EINTR) {
                close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~FileLock() {
        if (fd_ >= 0)
            close(fd_); // releases the lock
    }
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Read-modify-write of one file under its lock.  change returns the result
// code; the file is written only when it reports success and sets changed.
int32_t Modify(RegistryRoot root, const std::function<int32_t(RegistryDocument&, bool& changed)>& change) {
    const std::string path = FileFor(root);
    Store& store = TheStore();
    // The mutex orders the threads of this process and the file lock orders processes. Both are
    // held from the load to the rename, so no change made under them in between is lost.
    std::lock_guard<std::mutex> guard(store.mutex);
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && !MakeDirectories(path.substr(0, slash))) {
        LogMessage(LogInfo, "Registry file %s cannot be written: cannot create its folder (%s)", path.c_str(),
                   std::strerror(errno));
        return kAccessDenied;
    }
    // A separate file is locked because the rename gives the registry file a new inode; a lock on
    // the old inode would not stop a process that opens the new one.
    FileLock lock(path + ".lock");
    if (!lock.held()) {
        LogMessage(LogInfo, "Registry file %s cannot be written: cannot lock it (%s)", path.c_str(),
                   std::strerror(errno));
        return kAccessDenied;
    }
    LoadedFile f = LoadFromDisk(path); // fresh: another process may have written
    ReportProblems(store, path, f);
    if (f.unreadable)
        return kAccessDenied;
    bool changed = false;
    const int32_t rc = change(f.doc, changed);
    // f is cached as the content of the file, so a change callback must leave the document
    // untouched unless it returns success and sets changed.
    if (rc != kSuccess || !changed) {
        store.files[path] = std::move(f);
        return rc;
    }
    std::string error;
    if (!WriteFileAtomically(path, SerializeRegistryText(f.doc), &error)) {
        LogMessage(LogInfo, "Registry file %s cannot be written: %s", path.c_str(), error.c_str());
        // Nothing is kept after a failed write, so the next access loads what is really on disk
        // instead of the change held in f.
        store.files.erase(path);
        return kAccessDenied;
    }
    // The replaced file has a new inode and time. With the old identity the next read would load
    // it again for nothing.
    f.identity = IdentifyPath(path);
    f.doc.issues.clear(); // already reported for this content
    store.files[path] = std::move(f);
    return kSuccess;
}

// Finds one value and lets take turn it into the result while the store is still locked, because k
// and v point into the cached document. A missing key, a missing value and a value that take
// refuses all give nullopt.
template <typename Result>
std::optional<Result> Read(RegistryRoot root, const std::string& key, const std::string& name,
                           const std::function<std::optional<Result>(const RegistryValue&)>& take) {
    const std::string path = FileFor(root);
    Store& store = TheStore();
    std::lock_guard<std::mutex> guard(store.mutex);
    LoadedFile& f = Current(store, path);
    RegistryKey* k = f.doc.FindKey(JoinKeyPath(RootName(root), key));
    if (!k)
        return std::nullopt;
    const RegistryValue* v = k->FindValue(name);
    if (!v)
        return std::nullopt;
    return take(*v);
}

int32_t Write(RegistryRoot root, const std::string& key, RegistryValue value) {
    return Modify(root, [&](RegistryDocument& doc, bool& changed) {
        RegistryKey& k = doc.ObtainKey(JoinKeyPath(RootName(root), key));
        // Replacing the value inside its entry keeps its place in the file. The type is replaced
        // as well, so a string can become a dword.
        if (RegistryValue* existing = k.FindValue(value.name)) {
            value.name = existing->name; // keep the stored spelling
            *existing = std::move(value);
        } else {
            k.entries.push_back(RegistryEntry{false, {}, std::move(value)});
        }
        // Set without comparing the old and new value, so writing an equal value also rewrites the
        // file.
        changed = true;
        return kSuccess;
    });
}

// The character after the prefix decides: for key "A\Soft", the path "A\Soft\B" is below it, but
// "A\Software" is not, since it has 'w' where a backslash is needed.
bool IsSameOrBelow(std::string_view path, std::string_view key) {
    if (path.size() < key.size() || !SameName(path.substr(0, key.size()), key))
        return false;
    return path.size() == key.size() || path[key.size()] == '\\';
}

std::string HomeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return ".";
}

} // namespace

std::optional<uint32_t> ReadDword(RegistryRoot root, const std::string& key, const std::string& name) {
    return Read<uint32_t>(root, key, name, [](const RegistryValue& v) -> std::optional<uint32_t> {
        if (v.type == ValueType::Dword)
            return v.dword;
        return std::nullopt;
    });
}

std::optional<std::string> ReadString(RegistryRoot root, const std::string& key, const std::string& name) {
    return Read<std::string>(root, key, name, [](const RegistryValue& v) -> std::optional<std::string> {
        if (v.type == ValueType::String)
            return v.text;
        return std::nullopt;
    });
}

std::optional<std::vector<uint8_t>> ReadBinary(RegistryRoot root, const std::string& key, const std::string& name) {
    return Read<std::vector<uint8_t>>(root, key, name,
                                      [](const RegistryValue& v) -> std::optional<std::vector<uint8_t>> {
                                          if (v.type == ValueType::Binary)
                                              return v.bytes;
                                          return std::nullopt;
                                      });
}

// A key also exists when only a deeper one is stored: with just "A\B\C" in the file, "A\B" is
// found.
bool KeyExists(RegistryRoot root, const std::string& key) {
    const std::string wanted = JoinKeyPath(RootName(root), key);
    Store& store = TheStore();
    std::lock_guard<std::mutex> guard(store.mutex);
    LoadedFile& f = Current(store, FileFor(root));
    for (const auto& k : f.doc.keys)
        if (IsSameOrBelow(k.path, wanted))
            return true;
    return false;
}

std::vector<std::string> SubkeyNames(RegistryRoot root, const std::string& key) {
    const std::string wanted = JoinKeyPath(RootName(root), key);
    Store& store = TheStore();
    std::lock_guard<std::mutex> guard(store.mutex);
    LoadedFile& f = Current(store, FileFor(root));
    std::vector<std::string> names;
    for (const auto& k : f.doc.keys) {
        // The key itself is skipped too; the longer paths that remain have a backslash at
        // wanted.size(), which the next step jumps over.
        if (k.path.size() <= wanted.size() || !IsSameOrBelow(k.path, wanted))
            continue;
        const std::string_view rest = std::string_view(k.path).substr(wanted.size() + 1);
        // Only the next component counts: for wanted "R\A", the path "R\A\B\C" leaves "B\C" and
        // gives "B". Without a further backslash, find returns npos and the whole rest is taken.
        const std::string_view name = rest.substr(0, rest.find('\\'));
        // Several stored keys can share a component, as "R\A\B\C" and "R\A\B\D" do; the first
        // spelling found is returned.
        if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return SameName(n, name); }))
            names.emplace_back(name);
    }
    return names;
}

// Makes any of these characters usable inside one key component: a backslash would split the path
// and brackets enclose a key line. '%' is escaped as well, so that TextOfKeyName can undo it:
// "A%[1]" becomes "A%25%5B1%5D".
std::string KeyNameFor(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '%' || c == '[' || c == ']' || c == '\\') {
            static constexpr char kHex[] = "0123456789ABCDEF";
            out += '%';
            out += kHex[static_cast<unsigned char>(c) >> 4];
            out += kHex[static_cast<unsigned char>(c) & 15];
        } else {
            out += c;
        }
    }
    return out;
}

std::string TextOfKeyName(const std::string& name) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        const auto hex = [&](size_t at) { return std::isxdigit(static_cast<unsigned char>(name[at])); };
        // Decodes only a '%' followed by two hex digits, so "50%" stays as it is. The digit check
        // also keeps std::stoi from throwing.
        if (name[i] == '%' && i + 2 < name.size() && hex(i + 1) && hex(i + 2)) {
            out += static_cast<char>(std::stoi(name.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += name[i];
        }
    }
    return out;
}

bool ValueExists(RegistryRoot root, const std::string& key, const std::string& name) {
    // Accepts a value of any type, unlike the typed reads, which treat another type as absent.
    return Read<bool>(root, key, name, [](const RegistryValue&) -> std::optional<bool> { return true; })
        .has_value();
}

int32_t WriteDword(RegistryRoot root, const std::string& key, const std::string& name, uint32_t value) {
    RegistryValue v;
    v.name = name;
    v.type = ValueType::Dword;
    v.dword = value;
    return Write(root, key, std::move(v));
}

int32_t WriteString(RegistryRoot root, const std::string& key, const std::string& name, const std::string& value) {
    RegistryValue v;
    v.name = name;
    v.type = ValueType::String;
    v.text = value;
    return Write(root, key, std::move(v));
}

int32_t WriteBinary(RegistryRoot root, const std::string& key, const std::string& name,
                    const std::vector<uint8_t>& value) {
    RegistryValue v;
    v.name = name;
    v.type = ValueType::Binary;
    v.bytes = value;
    return Write(root, key, std::move(v));
}

int32_t DeleteValue(RegistryRoot root, const std::string& key, const std::string& name) {
    return Modify(root, [&](RegistryDocument& doc, bool& changed) {
        RegistryKey* k = doc.FindKey(JoinKeyPath(RootName(root), key));
        if (!k)
            return kFileNotFound;
        auto& entries = k->entries;
        const auto before = entries.size();
        // Removes all entries of that name. If only the last were removed, an earlier duplicate
        // would become the value that FindValue returns. Raw lines stay.
        std::erase_if(entries, [&](const RegistryEntry& e) { return !e.raw && SameName(e.value.name, name); });
        changed = entries.size() != before;
        return changed ? kSuccess : kFileNotFound;
    });
}

int32_t DeleteKey(RegistryRoot root, const std::string& key) {
    const std::string wanted = JoinKeyPath(RootName(root), key);
    return Modify(root, [&](RegistryDocument& doc, bool& changed) {
        const auto before = doc.keys.size();
        // Subkeys go with the key, and so do the raw lines kept among their entries.
        std::erase_if(doc.keys, [&](const RegistryKey& k) { return IsSameOrBelow(k.path, wanted); });
        changed = doc.keys.size() != before;
        return changed ? kSuccess : kFileNotFound;
    });
}

std::string MachineFilePath() { return ProgramFile("machine.reg"); }

std::string UserFilePath() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as it would make the file depend on the working
    // directory. With "/data/cfg" the result is "/data/cfg/pontyx/user.reg".
    const std::string base = xdg && *xdg == '/' ? std::string(xdg) : HomeDirectory() + "/.config";
    return base + "/pontyx/user.reg";
}

// Drops only what is in memory. As the reported problems are forgotten too, a file that is still
// damaged is logged again at its next load.
void ResetCache() {
    Store& store = TheStore();
    std::lock_guard<std::mutex> guard(store.mutex);
    store.files.clear();
    store.reported.clear();
}

} // namespace registry

// ---------------------------------------------------------------------------

namespace {

// The part after the last backslash is the value name: "Software\X\Port" gives key "Software\X"
// and name "Port". A trailing backslash gives an empty name, the default value of the key; with no
// backslash the key is empty and means the root itself.
void SplitFullPath(const std::string& fullPath, std::string& key, std::string& name) {
    const size_t slash = fullPath.rfind('\\');
    if (slash == std::string::npos) {
        key.clear();
        name = fullPath;
    } else {
        key = fullPath.substr(0, slash);
        name = fullPath.substr(slash + 1);
    }
}

// The typed reads and writes behind RegistryValue.
std::optional<uint32_t> ReadValue(RegistryRoot root, const std::string& key, const std::string& name, uint32_t*) {
    return registry::ReadDword(root, key, name);
}
std::optional<std::string> ReadValue(RegistryRoot root, const std::string& key, const std::string& name,
                                     std::string*) {
    return registry::ReadString(root, key, name);
}
int32_t WriteValue(RegistryRoot root, const std::string& key, const std::string& name, uint32_t value) {
    return registry::WriteDword(root, key, name, value);
}
int32_t WriteValue(RegistryRoot root, const std::string& key, const std::string& name, const std::string& value) {
    return registry::WriteString(root, key, name, value);
}

} // namespace

// Looks the value up at once, so an object is usable right after construction and holds the
// default when nothing of the right type is stored.
template <typename T>
RegistryValue<T>::RegistryValue(const std::string& fullPath, const T& defaultValue, bool alwaysReload,
                                RegistryRoot root)
    : root_(root), value_(defaultValue), default_(defaultValue), alwaysReload_(alwaysReload) {
    SplitFullPath(fullPath, key_, name_);
    load();
}

template <typename T>
void RegistryValue<T>::load() {
    // The null pointer is never read; its type alone picks the ReadValue overload, since overloads
    // cannot differ only in their return type.
    if (auto v = ReadValue(root_, key_, name_, static_cast<T*>(nullptr))) {
        value_ = std::move(*v);
        loaded_ = true;
    } else {
        // loaded_ is not set here, so get() keeps looking until a value appears in the store.
        value_ = default_;
    }
}

template <typename T>
T RegistryValue<T>::get() {
    // pending_ protects a value that was set but not saved from being overwritten by a load. With
    // alwaysReload it does not, so save() must come before the next get() there.
    if ((!loaded_ && !pending_) || alwaysReload_)
        load();
    return value_;
}

template <typename T>
void RegistryValue<T>::set(const T& value) {
    // With alwaysReload, value_ may be older than the store, so an equal value is no proof that
    // nothing has to be written.
    if (value == value_ && !alwaysReload_)
        return;
    value_ = value;
    // The change is only in memory until save() is called.
    pending_ = true;
}

template <typename T>
int32_t RegistryValue<T>::save() {
    // Written even when nothing is pending, which lets a caller store the default. After a failure
    // pending_ keeps its state, so save() can simply be called again.
    const int32_t rc = WriteValue(root_, key_, name_, value_);
    if (rc == registry::kSuccess) {
        loaded_ = true;
        pending_ = false;
    }
    return rc;
}

// The member bodies are in a source file, so other files can link only the types instantiated
// here. A further type also needs its own ReadValue and WriteValue overloads.
template class RegistryValue<uint32_t>;
template class RegistryValue<std::string>;
