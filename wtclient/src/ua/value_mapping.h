// UA values, types and status codes as the OPC client surface shows them.
#pragma once

#include <cstdint>

#include "platform/variant.h"
#include "ua/notification.h"
#include "ua/types.h"

namespace wt::ua {

// VT_* of a built-in type; VT_EMPTY when it has none.
VARTYPE VartypeOf(BuiltinType t);
// The built-in type of a node: its DataType when that is a concrete
// built-in (or a well-known subtype of one, enumerations are Int32),
// otherwise the type of the value the server reports.
BuiltinType ResolveDataType(const NodeId& dataType, const Variant& value);

// OPC quality: Good 192, GoodLocalOverride 216, Uncertain 64, Bad 0, with
// the DA sub-status for the codes that have one.
uint32_t QualityOf(StatusCode status);

// Scalar to VARIANT (out is cleared first); VT_EMPTY for null, arrays and
// types without a VARTYPE.  Text-like types become VT_BSTR.
void ToVariant(const Variant& in, VARIANT& out);
// The same for a notification's value, boxed holding its boxed values.
void ToVariant(const ItemNotification& in, const std::vector<Variant>& boxed, VARIANT& out);
// Converts value to the built-in type target with the VARIANT rules (range
// checked); false when it cannot be converted.
bool FromVariant(const VARIANT& value, BuiltinType target, Variant& out);

FILETIME ToFileTime(DateTime t);
double ToOleDate(DateTime t);
DateTime FromOleDate(double date);

} // namespace wt::ua
