// The server's operation limits and the batch sizes they give.
#include <gtest/gtest.h>

#include "ua/operation_limits.h"

namespace {

using namespace wt::ua;

// A status of 0 (Good) counts as absent, as hasStatus follows from it. hasValue stays true even
// for an empty Variant, so the "unknown node" case carries a bad status and a null value together.
DataValue Value(Variant v, StatusCode status = 0) {
    DataValue dv;
    dv.hasValue = true;
    dv.value = std::move(v);
    dv.hasStatus = status != 0;
    dv.status = status;
    return dv;
}

TEST(UaOperationLimits, EachLimitIsAPositiveIntegerOrNone) {
    struct Case {
        const char* what;
        DataValue value;
        uint32_t limit;
    };
    Variant array = Variant::Of(BuiltinType::UInt32, uint32_t{5});
    array.isArray = true;
    // An expected limit of 0 means no limit. 1 << 40 has to saturate at UINT32_MAX: cutting it to
    // 32 bits would give 0 and turn a huge limit into none.
    const Case cases[] = {
        {"UInt32", Value(Variant::Of(BuiltinType::UInt32, uint32_t{700})), 700},
        {"UInt16", Value(Variant::Of(BuiltinType::UInt16, uint16_t{40})), 40},
        {"Int64 beyond UInt32", Value(Variant::Of(BuiltinType::Int64, int64_t{1} << 40)), UINT32_MAX},
        {"zero", Value(Variant::Of(BuiltinType::UInt32, uint32_t{0})), 0},
        {"negative", Value(Variant::Of(BuiltinType::Int32, int32_t{-3})), 0},
        {"unknown node", Value({}, 0x80340000 /* BadNodeIdUnknown */), 0},
        {"bad status with a value", Value(Variant::Of(BuiltinType::UInt32, uint32_t{9}), 0x80000000), 0},
        {"double", Value(Variant::Of(BuiltinType::Double, 300.0)), 0},
        {"text", Value(Variant::Of(BuiltinType::String, std::string("300"))), 0},
        {"array", Value(array), 0},
    };
    // The literal 4 in the loops below rests on this size.
    ASSERT_EQ(OperationLimitNodes().size(), 4u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Variant none = Variant::Of(BuiltinType::UInt32, uint32_t{0});
        // each position of the Read means its own limit
        for (size_t at = 0; at < 4; ++at) {
            // The other three positions hold 0, so a limit that lands in the wrong field shows up
            // as a nonzero got[k].
            std::vector<DataValue> values(4, Value(none));
            values[at] = c.value;
            OperationLimits l = DecodeOperationLimits(values);
            // The order here has to be the order of the values in the Read answer, since k is
            // compared with the position at.
            const uint32_t got[] = {l.maxNodesPerRead, l.maxNodesPerBrowse, l.maxNodesPerTranslate,
                                    l.maxMonitoredItemsPerCall};
            for (size_t k = 0; k < 4; ++k)
                EXPECT_EQ(got[k], k == at ? c.limit : 0u) << at;
        }
    }
    OperationLimits missing = DecodeOperationLimits({Value(Variant::Of(BuiltinType::UInt32, uint32_t{7}))});
    EXPECT_EQ(missing.maxNodesPerRead, 7u);
    EXPECT_EQ(missing.maxMonitoredItemsPerCall, 0u) << "a short answer leaves the rest without limit";
}

TEST(UaOperationLimits, BatchesStayWithinTheLimitAndHoldOneItemAtLeast) {
    struct Case {
        size_t preferredOps;
        uint32_t limit;
        size_t opsPerItem, items;
    };
    // The limit counts operations and the result counts items. With 4 operations per item, 3000
    // under a limit of 700 gives 700 / 4 = 175 items, and without a limit 3000 / 4 = 750. A limit
    // of 3 would give 3 / 4 = 0 and is raised to 1, as a batch of 0 items would make no progress.
    const Case cases[] = {
        {1000, 0, 1, 1000}, {1000, 300, 1, 300}, {1000, 5000, 1, 1000}, {3000, 700, 4, 175},
        {3000, 0, 4, 750},  {3000, 3, 4, 1},     {0, 0, 1, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BatchSize(c.preferredOps, c.limit, c.opsPerItem), c.items)
            << c.preferredOps << " ops, limit " << c.limit << ", " << c.opsPerItem << " per item";
}

} // namespace
