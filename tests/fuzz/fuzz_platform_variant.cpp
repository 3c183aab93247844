// Text values (as OPC servers send them) through every conversion; dates
// read back from their own text form.
#include "platform/variant.h"

#include <cmath>
#include <cstdlib>
#include <string_view>

// A date as a point on one time line: before 1899-12-30 the whole days count
// backwards while the time of day still counts forwards.
static double TimeLine(double date) {
    const double day = std::trunc(date);
    return day + std::fabs(date - day);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Variant text = Variant::FromString(std::string_view(reinterpret_cast<const char*>(data), size));
    static const VARTYPE kTargets[] = {VT_EMPTY, VT_NULL, VT_I2, VT_I4, VT_R4, VT_R8, VT_CY, VT_DATE, VT_BSTR,
                                       VT_ERROR, VT_BOOL, VT_I1, VT_UI1, VT_UI2, VT_UI4, VT_I8, VT_UI8, VT_INT,
                                       VT_UINT};
    for (VARTYPE vt : kTargets) {
        VARIANT out;
        VariantInit(&out);
        if (VariantChangeType(&out, &text.get(), 0, vt) == S_OK && vt != VT_BSTR && vt != VT_NULL &&
            vt != VT_EMPTY) {
            // Whatever converted has a text form again (dates in range, numbers always).
            VARIANT back;
            VariantInit(&back);
            if (VariantChangeType(&back, &out, 0, VT_BSTR) != S_OK)
                std::abort();
            if (vt == VT_DATE) {
                VARIANT again;
                VariantInit(&again);
                if (VariantChangeType(&again, &back, 0, VT_DATE) != S_OK ||
                    std::fabs(TimeLine(again.date) - TimeLine(out.date)) > 1.0 / 86400000 * 1.01)
                    std::abort();
            }
            VariantClear(&back);
        }
        VariantClear(&out);
    }
    return 0;
}
