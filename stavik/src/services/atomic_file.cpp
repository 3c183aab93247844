/*
 * Answers BACnet requests to read and write the file behind a File object, by byte position only;
 * record access is refused. Both handlers decode the whole request before they report an object
 * error, so a malformed request is rejected whichever object it names. Reading loads the file and
 * returns a part that fits the reply. Writing changes a copy in memory and then puts it in the old
 * file's place in one step.
 */
#include "services/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "services/read_property.h"

namespace stavik {

using codec::Reader;
using codec::Writer;

namespace {

constexpr size_t kMaxFileSize = 16u << 20; // files served are small configuration files
const PropertyError kAccessDenied{ErrorClass::Services, error_code::kFileAccessDenied};
const PropertyError kBadStart{ErrorClass::Services, error_code::kInvalidFileStartPosition};
const PropertyError kBadMethod{ErrorClass::Services, error_code::kInvalidFileAccessMethod};

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out) {
    out.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // The size is checked before memory is taken for it; tellg gives -1 on failure.
    if (size < 0 || static_cast<uint64_t>(size) > kMaxFileSize)
        return false;
    in.seekg(0);
    out.resize(static_cast<size_t>(size));
    // An empty file is a success with no bytes.
    return out.empty() || static_cast<bool>(in.read(reinterpret_cast<char*>(out.data()), size));
}

// Replaces the file by a complete new one (temporary file and rename).
bool ReplaceFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The temporary file sits beside the target, because rename can't move a file between file
    // systems. The process number keeps two processes from sharing one.
    const std::string temp = path + ".tmp" + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than asked, so the loop goes on from done. An error leaves
        // done short, which fails the check below.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the new name on an
    // incomplete file.
    const bool ok = done == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    // Until the rename succeeds the old file is untouched; a failure removes just the temporary
    // one.
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// Callers must test malformed, then err, before using the result: for an object of another type
// err is set although the pointer is not null.
BacnetObject* FileObject(ServiceContext& ctx, Reader& r, bool& malformed, PropertyResult& err) {
    uint32_t type, instance;
    malformed = !r.readAppObjectId(type, instance);
    if (malformed)
        return nullptr;
    BacnetObject* object = ctx.db.find(type, instance);
    if (!object || type != object_type::kFile)
        err = errors::kUnknownObject;
    return object;
}

} // namespace

void HandleAtomicReadFile(ServiceContext& ctx, std::span<const uint8_t> request, ServiceReply& reply) {
    Reader r(request);
    bool malformed;
    PropertyResult err;
    BacnetObject* file = FileObject(ctx, r, malformed, err);
    if (malformed)
        return RejectMalformed(r, reply);
    // Tag 1 opens record access. An unknown object is reported ahead of the unsupported method.
    if (r.nextIsOpening(1))
        return err ? reply.error(*err) : reply.error(kBadMethod);
    int32_t start;
    uint32_t count;
    if (!r.expectOpening(0) || !r.readAppSigned(start) || !r.readAppUnsigned(count) || !r.expectClosing(0))
        return RejectMalformed(r, reply);
    if (!r.atEnd())
        return reply.reject(reject_reason::kTooManyArguments);
    // Held back until the arguments are decoded; past this line file is a valid File object.
    if (err)
        return reply.error(*err);
    std::vector<uint8_t> content;
    if (file->filePath().empty() || !ReadWholeFile(file->filePath(), content))
        return reply.error(kAccessDenied);
    // A start equal to the size is allowed and yields no bytes with the end flag TRUE.
    if (start < 0 || static_cast<size_t>(start) > content.size())
        return reply.error(kBadStart);
    // 32 bytes are kept for the encoding around the data: a limit of 480 leaves 448, and a limit
    // of 32 or less leaves none.
    const size_t room = ctx.maxReplyBytes > 32 ? ctx.maxReplyBytes - 32 : 0;
    const size_t available = content.size() - static_cast<size_t>(start);
    const size_t n = std::min<size_t>({count, available, room});
    Writer w(reply.data);
    // With 1000 bytes, start 900 and count 200, n is 100 and the flag is TRUE. If room cuts n
    // short the flag is FALSE, and the client goes on from start + n.
    w.appBoolean(static_cast<size_t>(start) + n == content.size());
    w.opening(0);
    w.appSigned(start);
    w.appOctetString({content.data() + start, n});
    w.closing(0);
    reply.complexAck();
}

void HandleAtomicWriteFile(ServiceContext& ctx, std::span<const uint8_t> request, ServiceReply& reply) {
    Reader r(request);
    bool malformed;
    PropertyResult err;
    BacnetObject* file = FileObject(ctx, r, malformed, err);
    if (malformed)
        return RejectMalformed(r, reply);
    if (r.nextIsOpening(1))
        return err ? reply.error(*err) : reply.error(kBadMethod);
    int32_t start;
    std::span<const uint8_t> bytes;
    if (!r.expectOpening(0) || !r.readAppSigned(start) || !r.readAppOctetString(bytes) || !r.expectClosing(0))
        return RejectMalformed(r, reply);
    if (!r.atEnd())
        return reply.reject(reject_reason::kTooManyArguments);
    if (err)
        return reply.error(*err);
    const Value* readOnly = file->find(prop::kReadOnly);
    // An object without the property counts as writable, but one without a path can't be written.
    if (file->filePath().empty() || (readOnly && readOnly->raw().u.boolean))
        return reply.error(kAccessDenied);
    std::vector<uint8_t> content;
    struct stat st{};
    // If stat fails, content stays empty and the write can create the file. A file that is there
    // but can't be read whole is refused, since replacing it would lose its content.
    if (::stat(file->filePath().c_str(), &st) == 0 && !ReadWholeFile(file->filePath(), content))
        return reply.error(kAccessDenied);
    // A start past the end is refused, so no gap can arise; -1 asks for appending.
    if (start < -1 || (start >= 0 && static_cast<size_t>(start) > content.size()))
        return reply.error(kBadStart);
    const size_t at = start == -1 ? content.size() : static_cast<size_t>(start);
    if (at + bytes.size() > kMaxFileSize)
        return reply.error({ErrorClass::Resources, error_code::kOther});
    // The file grows but never shrinks: 10 bytes at 95 make 100 bytes into 105, while 10 bytes at
    // 5 leave 100.
    if (at + bytes.size() > content.size())
        content.resize(at + bytes.size());
    std::copy(bytes.begin(), bytes.end(), content.begin() + static_cast<std::ptrdiff_t>(at));
    if (!ReplaceFile(file->filePath(), content))
        return reply.error(kAccessDenied);
    Writer w(reply.data);
    // The reply carries the position really used, so appending to 100 bytes returns 100, not -1.
    // The size limit keeps it within int32_t.
    w.ctxSigned(0, static_cast<int32_t>(at));
    reply.complexAck();
}

} // namespace stavik
