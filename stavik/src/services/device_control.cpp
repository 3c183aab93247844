/*
 * Carries out the requests that silence, restart or set the clock of the device. The two confirmed
 * handlers work in a fixed order: decode everything, reject bad values, check the password, and
 * only then call the host, so a refused request has no effect. The two time handlers share one
 * decoder, have no reply to give, and drop what they cannot use. They differ only in whether the
 * fields are read as local time or UTC.
 */
#include "services/device_control.h"

#include <ctime>

#include "services/read_property.h"

namespace stavik {

using codec::Reader;

namespace {

// With a password configured a request must carry it.  Without one the
// device cannot be silenced or restarted from the network: only the harmless
// DCC enable is served, everything else is denied outright (no password could help).
PropertyResult CheckPassword(const ServiceContext& ctx, const std::optional<std::string>& given, bool harmless) {
    const std::string& expected = ctx.host.password();
    if (expected.empty())
        return harmless ? PropertyResult{} : PropertyError{ErrorClass::Services, error_code::kServiceRequestDenied};
    if (given && *given == expected)
        return std::nullopt;
    return PropertyError{ErrorClass::Security, error_code::kPasswordFailure};
}

// An absent password counts as success and leaves out empty; false means only that decoding
// failed. Excess length is reported separately, so the caller can finish decoding and then reject
// it as out of range rather than malformed.
bool ReadPassword(Reader& r, uint8_t number, std::optional<std::string>& out, bool& tooLong) {
    tooLong = false;
    if (!r.nextIsContext(number))
        return true;
    std::string text;
    if (!r.readContextCharacterString(number, text))
        return false;
    tooLong = text.size() > kMaxPasswordLength;
    out = std::move(text);
    return true;
}

} // namespace

void HandleDeviceCommunicationControl(ServiceContext& ctx, std::span<const uint8_t> request, ServiceReply& reply) {
    Reader r(request);
    uint32_t minutes = 0, state;
    // The duration is optional. Left out, it stays 0, which tells the host to keep the state until
    // it is changed again.
    if (r.nextIsContext(0) && !r.readContextUnsigned(0, minutes))
        return RejectMalformed(r, reply);
    std::optional<std::string> password;
    bool tooLong;
    if (!r.readContextEnumerated(1, state) || !ReadPassword(r, 2, password, tooLong))
        return RejectMalformed(r, reply);
    if (!r.atEnd())
        return reply.reject(reject_reason::kTooManyArguments);
    // Must come before the casts below, as Communication has only the values 0 to 2.
    if (state > 2)
        return reply.reject(reject_reason::kUndefinedEnumeration);
    if (tooLong || minutes > 65535)
        return reply.reject(reject_reason::kParameterOutOfRange);
    // Only a return to Enabled counts as harmless, so it is the one state accepted when no
    // password is configured.
    if (auto err = CheckPassword(ctx, password, static_cast<Communication>(state) == Communication::Enabled))
        return reply.error(*err);
    ctx.host.setCommunication(static_cast<Communication>(state), minutes);
    reply.kind = ServiceReply::Kind::SimpleAck;
}

void HandleReinitializeDevice(ServiceContext& ctx, std::span<const uint8_t> request, ServiceReply& reply) {
    Reader r(request);
    uint32_t state;
    std::optional<std::string> password;
    bool tooLong;
    if (!r.readContextEnumerated(0, state) || !ReadPassword(r, 1, password, tooLong))
        return RejectMalformed(r, reply);
    if (!r.atEnd())
        return reply.reject(reject_reason::kTooManyArguments);
    if (state > kActivateChanges)
        return reply.reject(reject_reason::kUndefinedEnumeration);
    if (tooLong)
        return reply.reject(reject_reason::kParameterOutOfRange);
    // No state is harmless here: without a configured password every valid request is denied,
    // backup and restore included.
    if (auto err = CheckPassword(ctx, password, false))
        return reply.error(*err);
    // Backup and restore need configuration files, which this device has none of.
    if (state >= kStartBackup && state <= kAbortRestore)
        return reply.error({ErrorClass::Services, error_code::kOptionalFunctionalityNotSupported});
    // Only cold start, warm start and activate changes (0, 1 and 7) get this far.
    ctx.host.reinitialize(state);
    reply.kind = ServiceReply::Kind::SimpleAck;
}

namespace {

bool ReadDateTime(std::span<const uint8_t> request, struct tm& out) {
    Reader r(request);
    BACnetDate d;
    BACnetTime t;
    if (!r.readAppDate(d) || !r.readAppTime(t) || !r.atEnd())
        return false;
    // Accepts only a fully specified moment. An unspecified field is 255, which the range checks
    // catch for everything but the year, hence its own test. They also drop the date patterns,
    // such as month 13 for odd months or day 32 for the last day.
    if (d.year_minus_1900 == 255 || d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31 || t.hour > 23 ||
        t.minute > 59 || t.second > 59)
        return false;
    out = {};
    out.tm_year = d.year_minus_1900;
    out.tm_mon = d.month - 1;
    out.tm_mday = d.day;
    out.tm_hour = t.hour;
    out.tm_min = t.minute;
    out.tm_sec = t.second;
    // Lets mktime find out whether daylight saving time applies on that date.
    out.tm_isdst = -1;
    return true;
}

} // namespace

// The device keeps its own clock as an offset to the system clock; the
// machine's time is never set from the network.
void HandleTimeSynchronization(ServiceContext& ctx, std::span<const uint8_t> request) {
    struct tm local;
    if (!ReadDateTime(request, local))
        return;
    // Reads the fields in the time zone of the process. A result of -1 means failure and leaves
    // the clock as it was.
    const std::time_t t = std::mktime(&local);
    if (t != static_cast<std::time_t>(-1))
        ctx.db.setClock(std::chrono::system_clock::from_time_t(t));
}

void HandleUtcTimeSynchronization(ServiceContext& ctx, std::span<const uint8_t> request) {
    struct tm utc;
    if (!ReadDateTime(request, utc))
        return;
    // timegm takes the same fields as UTC, so the time zone of the process plays no part.
    const std::time_t t = timegm(&utc);
    if (t != static_cast<std::time_t>(-1))
        ctx.db.setClock(std::chrono::system_clock::from_time_t(t));
}

} // namespace stavik
