// Read and Write.
#include "ua/services.h"

namespace wt::ua {

void EncodeRead(Writer& w, const RequestHeader& h, const std::vector<ReadValueId>& nodes) {
    EncodeRequestStart(w, kReadRequest, h);
    // Age 0 asks the server for a current value instead of a cached one.
    w.f64(0);  // max age
    w.i32(0);  // source time stamps
    w.array(nodes, [](Writer& ww, const ReadValueId& n) {
        Encode(ww, n.nodeId);
        ww.u32(n.attributeId);
        ww.nullString(); // index range
        Encode(ww, QualifiedName{});
    });
}

std::vector<DataValue> DecodeReadResponse(Reader& r) {
    // 1 is the smallest encoding of a DataValue, a mask byte with no fields.
    auto results = DecodeArray(r, DecodeDataValue, 1);
    SkipDiagnosticInfos(r);
    return results;
}

void EncodeWrite(Writer& w, const RequestHeader& h, const std::vector<WriteValue>& nodes) {
    EncodeRequestStart(w, kWriteRequest, h);
    w.array(nodes, [](Writer& ww, const WriteValue& n) {
        Encode(ww, n.nodeId);
        // Writes go to the Value attribute, and the null index range means the whole value.
        ww.u32(kAttrValue);
        ww.nullString();
        Encode(ww, n.value);
    });
}

// A StatusCode travels as a plain UInt32. The results stand in the order of the operations
// requested.
std::vector<StatusCode> DecodeStatusResults(Reader& r) {
    auto results = DecodeU32Array(r);
    SkipDiagnosticInfos(r);
    return results;
}

bool DecodeRange(const Variant& v, double& low, double& high) {
    // The type is tested before std::get, which would throw on another alternative.
    if (v.isArray || v.type != BuiltinType::ExtensionObject)
        return false;
    const auto& eo = std::get<ExtensionObject>(v.scalar);
    if (eo.typeId != NodeId::Numeric(0, kRange) || eo.encoding != ExtensionObject::Encoding::Binary)
        return false;
    try {
        Reader r(eo.body);
        // low is already set if reading high fails, so the outputs count only after true.
        low = r.f64();
        high = r.f64();
        return true;
    } catch (const DecodeError&) {
        return false;
    }
}

} // namespace wt::ua
