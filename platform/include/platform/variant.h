// VARIANT, BSTR and FILETIME as the OPC surface and the engine use them.
// The C part (struct layout, Variant* functions) is usable from C; the C++
// class Variant owns its value and throws VariantError from ChangeType, as
// the standard variant wrapper does.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
#include <stdexcept>
#include <string>
#include <string_view>
extern "C" {
#endif

typedef uint16_t VARTYPE;
typedef int16_t VARIANT_BOOL;
typedef int32_t HRESULT;
typedef char* BSTR; // UTF-8, zero-terminated, length word before the text

#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

#define S_OK ((HRESULT)0)
#define E_INVALIDARG ((HRESULT)0x80070057L)
#define E_OUTOFMEMORY ((HRESULT)0x8007000EL)
#define DISP_E_BADVARTYPE ((HRESULT)0x80020008L)
#define DISP_E_OVERFLOW ((HRESULT)0x8002000AL)
#define DISP_E_TYPEMISMATCH ((HRESULT)0x80020005L)

enum {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23
};

// 100 ns ticks since 1601-01-01 UTC.
typedef struct FILETIME {
    uint32_t dwLowDateTime;
    uint32_t dwHighDateTime;
} FILETIME;

typedef struct VARIANT {
    VARTYPE vt;
    uint16_t wReserved1, wReserved2, wReserved3;
    union {
        int8_t cVal;      // VT_I1
        uint8_t bVal;     // VT_UI1
        int16_t iVal;     // VT_I2
        uint16_t uiVal;   // VT_UI2
        int32_t lVal;     // VT_I4
        uint32_t ulVal;   // VT_UI4
        int32_t intVal;   // VT_INT
        uint32_t uintVal; // VT_UINT
        int64_t llVal;    // VT_I8
        uint64_t ullVal;  // VT_UI8
        float fltVal;     // VT_R4
        double dblVal;    // VT_R8
        double date;      // VT_DATE: days since 1899-12-30
        int64_t cyVal;    // VT_CY: value * 10000
        int32_t scode;    // VT_ERROR
        VARIANT_BOOL boolVal;
        BSTR bstrVal;
    };
} VARIANT;

BSTR SysAllocString(const char* text);
BSTR SysAllocStringLen(const char* text, uint32_t length);
void SysFreeString(BSTR text);
uint32_t SysStringLen(BSTR text);

void VariantInit(VARIANT* v);
HRESULT VariantClear(VARIANT* v);
HRESULT VariantCopy(VARIANT* destination, const VARIANT* source);
// Standard conversion rules in the C locale (flags are ignored).  Failures
// give DISP_E_TYPEMISMATCH, out-of-range values DISP_E_OVERFLOW; destination
// is left VT_EMPTY then.  destination may equal source (a failed in-place
// conversion keeps the value).
HRESULT VariantChangeType(VARIANT* destination, const VARIANT* source, uint16_t flags, VARTYPE vt);

#ifdef __cplusplus
} // extern "C"

uint64_t FileTimeToTicks(FILETIME ft);
FILETIME TicksToFileTime(uint64_t ticks);
FILETIME FileTimeNow();
// OLE date (days since 1899-12-30) <-> FILETIME; false when out of range.
double FileTimeToDate(FILETIME ft);
bool DateToFileTime(double date, FILETIME& ft);

class VariantError : public std::runtime_error {
public:
    VariantError(HRESULT hr, const std::string& what) : std::runtime_error(what), code(hr) {}
    HRESULT code;
};

// Owned VARIANT: copies are deep, destruction clears.
class Variant {
public:
    Variant() { VariantInit(&v_); }
    Variant(const VARIANT& v);
    Variant(const Variant& other);
    Variant(Variant&& other) noexcept;
    Variant& operator=(const Variant& other);
    Variant& operator=(Variant&& other) noexcept;
    ~Variant() { VariantClear(&v_); }

    static Variant FromFloat(float f);
    static Variant FromDouble(double d);
    static Variant FromBool(bool b);
    static Variant FromInt32(int32_t i);
    static Variant FromString(std::string_view s);

    VARTYPE vt() const { return v_.vt; }
    const VARIANT& get() const { return v_; }
    VARIANT* ptr() { return &v_; }

    // Converts in place; throws VariantError on failure.
    void ChangeType(VARTYPE vt);
    // Text in the C locale; throws VariantError when the value has none.
    std::string ToString() const;

private:
    VARIANT v_;
};
#endif
