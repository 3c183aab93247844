/*
 * Walks a server's nodes from the Objects folder and reads types, access rights, ranges and values
 * for lists of nodes. The public readers cut their work into batches through ForBatches, which
 * repeats a batch in smaller pieces when the server finds it too large. Inside a batch, Failed
 * turns an unusable reply into a bad status, which ends the run unless it asks for a smaller
 * batch. Callers get nullopt if a request fails for good, while a problem with a single node is
 * left in that node's result. The readers return results in the order of the nodes passed in, so a
 * caller can match them by index.
 */
#include "ua/address_space.h"

#include <algorithm>
#include <unordered_set>

#include "platform/log.h"
#include "ua/node_id_text.h"
#include "ua/status_codes.h"
#include "ua/value_mapping.h"

namespace wt::ua {

namespace {
constexpr size_t kBrowseBatch = 1000;
constexpr uint32_t kMaxReferencesPerNode = 1000;
constexpr size_t kReadBatch = 3000; // attributes per Read, within the server's limit
constexpr int32_t kNodeClassVariable = 2;

// Runs f over [0, total) in batches; a batch the server finds too large
// (BadTooManyOperations) although within the limits it tells is halved and
// tried again.
template <class F> bool ForBatches(size_t total, size_t batch, F&& f) {
    // i moves on only after a good reply, so f can be called again with the same start. It must
    // therefore store nothing before its last failing exit, or tolerate storing it twice.
    for (size_t i = 0; i < total;) {
        size_t n = std::min(batch, total - i);
        StatusCode s = f(i, n);
        if (StatusBase(s) == kBadTooManyOperations && n > 1) {
            // Halving n rather than batch matters for a short last piece: with 300 items left and
            // a batch of 1000, the next try sends 150, where half of batch would send the same 300
            // again. The smaller size stays in force for the rest of the run. A single item that
            // is still too large ends it.
            batch = n / 2;
            continue;
        }
        if (!IsGood(s))
            return false;
        i += n;
    }
    return true;
}

// Logs a failed service unless the batch is only too large or the connection is gone.
StatusCode Failed(const char* what, StatusCode s) {
    // Callers also come here when the call succeeded but returned the wrong number of results.
    // Passing the good status on would make ForBatches step over the batch as if it had been
    // stored.
    if (IsGood(s))
        s = kBadUnknownResponse; // wrong number of results
    if (StatusBase(s) != kBadTooManyOperations && !IsEndedByClient(s))
        LogMessage(LogError, "OPC UA %s failed, status 0x%08X", what, s);
    return s;
}

// Readable and writable bits of an access level attribute; missing when the
// server gives none.
uint32_t AccessBits(const DataValue& level, uint32_t missing = 0) {
    // A level that is absent or not a single Byte falls back to the caller's default.
    if (level.value.type != BuiltinType::Byte || level.value.isArray)
        return missing;
    return std::get<uint8_t>(level.value.scalar) & 3u;
}
} // namespace

std::optional<NodeId> ResolveNodeId(const ExpandedNodeId& id, const std::vector<std::string>& namespaces) {
    // The node lives in another server, which this session cannot read.
    if (id.serverIndex != 0)
        return std::nullopt;
    if (id.namespaceUri.empty())
        return id.id;
    auto it = std::find(namespaces.begin(), namespaces.end(), id.namespaceUri);
    if (it == namespaces.end())
        return std::nullopt;
    NodeId n = id.id;
    // The position of the URI in the table is the namespace index: a URI found at position 2 gives
    // ns 2, replacing whatever index the id carried.
    n.ns = static_cast<uint16_t>(it - namespaces.begin());
    return n;
}

std::optional<std::vector<NodeId>> BrowseVariables(Client& client) {
    std::vector<NodeId> variables;
    // Node ids are kept in text form. An id enters the set when first seen, so loops in the
    // address space end and a node reached over several paths is listed once.
    std::unordered_set<std::string> visited;
    std::vector<NodeId> frontier{NodeId::Numeric(0, kObjectsFolder)};
    visited.insert(FormatNodeId(frontier[0]));
    // Marking the Server object as visited beforehand keeps it and what hangs only below it out of
    // the result.
    visited.insert(FormatNodeId(NodeId::Numeric(0, kServerObject)));

    auto take = [&](const std::vector<ReferenceDescription>& refs, std::vector<NodeId>& next) {
        for (const auto& ref : refs) {
            if (ref.referenceTypeId == NodeId::Numeric(0, kHasProperty))
                continue;
            auto node = ResolveNodeId(ref.nodeId, client.namespaceUris());
            // insert reports false for an id already in the set. References to other servers or to
            // unknown namespaces are dropped here too.
            if (!node || !visited.insert(FormatNodeId(*node)).second)
                continue;
            if (ref.nodeClass == kNodeClassVariable)
                variables.push_back(*node);
            // Variables are browsed further as well, since they can have component variables of
            // their own.
            next.push_back(*node);
        }
    };

    while (!frontier.empty()) {
        std::vector<NodeId> next;
        // Read again for each level of the walk, so a changed limit applies from the next level
        // on.
        const size_t perRequest = BatchSize(kBrowseBatch, client.operationLimits().maxNodesPerBrowse);
        bool ok = ForBatches(frontier.size(), perRequest, [&](size_t start, size_t n) {
            std::vector<NodeId> batch(frontier.begin() + static_cast<long>(start),
                                      frontier.begin() + static_cast<long>(start + n));
            auto res = client.browse(batch, kMaxReferencesPerNode);
            if (!res.ok())
                return Failed("browse", res.status);
            std::vector<std::string> points;
            for (const auto& r : res.value) {
                take(r.references, next);
                if (!r.continuationPoint.empty())
                    points.push_back(r.continuationPoint);
            }
            // A node with more references than fit in one reply returns a continuation point. The
            // loop fetches the rest, keeping just the points that are still open, until none is
            // left.
            while (!points.empty()) {
                auto more = client.browseNext(points, false);
                if (!more.ok())
                    return Failed("browse-next", more.status); // a retry skips what was taken
                points.clear();
                for (const auto& r : more.value) {
                    take(r.references, next);
                    if (!r.continuationPoint.empty())
                        points.push_back(r.continuationPoint);
                }
            }
            return StatusCode(kGood);
        });
        if (!ok)
            return std::nullopt;
        // The nodes found on this level become the next one, which gives the breadth-first order.
        // The walk ends when a level brings nothing new.
        frontier.swap(next);
    }
    return variables;
}

std::optional<std::vector<VariableInfoResult>> ReadVariableInfo(Client& client, const std::vector<NodeId>& nodes) {
    // Sized up front so that both passes below can write by node index, whatever the batch size.
    std::vector<VariableInfoResult> out(nodes.size());
    // Indexes into nodes whose data type alone does not settle the built-in type; the second pass
    // looks at their values.
    std::vector<size_t> needValue;
    constexpr size_t kAttrs = kVariableInfoAttributes;
    const uint32_t readLimit = client.operationLimits().maxNodesPerRead;
    // A node costs four read operations, so BatchSize is given that count and n is a number of
    // nodes, not of attributes.
    bool ok = ForBatches(nodes.size(), BatchSize(kReadBatch, readLimit, kAttrs), [&](size_t start, size_t n) {
        std::vector<ReadValueId> ids;
        // This attribute order fixes the offsets used below: the results for k = 2 are 8 to 11,
        // with data type, value rank, access level and user access level in turn. Change both
        // together.
        for (size_t i = start; i < start + n; ++i)
            for (uint32_t a : {kAttrDataType, kAttrValueRank, kAttrAccessLevel, kAttrUserAccessLevel})
                ids.push_back({nodes[i], a});
        auto res = client.read(ids);
        if (!res.ok() || res.value.size() != ids.size())
            return Failed("read of data types", res.status);
        for (size_t k = 0; k < n; ++k) {
            VariableInfoResult& r = out[start + k];
            r.info.node = nodes[start + k];
            const DataValue& type = res.value[k * kAttrs];
            const DataValue& rank = res.value[k * kAttrs + 1];
            const DataValue& access = res.value[k * kAttrs + 2];
            const DataValue& userAccess = res.value[k * kAttrs + 3];
            // Without a usable data type the node is given a bad status and skipped, and it does
            // not reach the second pass. The server's own bad status is kept if it sent one.
            if ((type.hasStatus && IsBad(type.status)) || type.value.type != BuiltinType::NodeId) {
                r.status = type.hasStatus && IsBad(type.status) ? type.status : kBadNodeIdUnknown;
                continue;
            }
            const NodeId& dataType = std::get<NodeId>(type.value.scalar);
            // A positive rank is a number of dimensions. Zero and negative ranks leave the
            // question open or mean a scalar, so isArray stays false unless the value read later
            // turns out to be an array.
            if (rank.value.type == BuiltinType::Int32 && !rank.value.isArray)
                r.info.isArray = std::get<int32_t>(rank.value.scalar) > 0;
            // Both levels must grant a right: access 3 with user access 1 leaves 1, read only. A
            // missing user level counts as 3, so the general level decides; a missing general
            // level grants nothing.
            r.info.access = AccessBits(access) & AccessBits(userAccess, 3u);
            r.info.type = ResolveDataType(dataType, Variant());
            if (r.info.type == BuiltinType::Null)
                needValue.push_back(start + k);
        }
        return StatusCode(kGood);
    });
    if (!ok)
        return std::nullopt;
    // If no node is waiting, ForBatches returns true without sending a read.
    ok = ForBatches(needValue.size(), BatchSize(kReadBatch, readLimit), [&](size_t start, size_t n) {
        std::vector<ReadValueId> ids;
        for (size_t i = start; i < start + n; ++i)
            ids.push_back({nodes[needValue[i]], kAttrValue});
        auto res = client.read(ids);
        if (!res.ok() || res.value.size() != ids.size())
            return Failed("read of values", res.status);
        for (size_t k = 0; k < n; ++k) {
            VariableInfo& info = out[needValue[start + k]].info;
            const Variant& v = res.value[k].value;
            info.isArray = info.isArray || v.isArray;
            // An array seen here leaves the type at Null and sets just the isArray flag.
            info.type = v.isArray ? BuiltinType::Null : v.type;
        }
        return StatusCode(kGood);
    });
    if (!ok)
        return std::nullopt;
    return out;
}

std::optional<std::vector<RangeResult>> ReadRanges(Client& client, const std::vector<NodeId>& nodes) {
    std::vector<RangeResult> out(nodes.size());
    const OperationLimits& limits = client.operationLimits();
    // One batch goes through a property lookup and then a read, so its size has to suit the
    // tighter of the two limits.
    const size_t perRequest =
        std::min(BatchSize(kReadBatch, limits.maxNodesPerTranslate), BatchSize(kReadBatch, limits.maxNodesPerRead));
    bool ok = ForBatches(nodes.size(), perRequest, [&](size_t start, size_t n) {
        std::vector<NodeId> batch(nodes.begin() + static_cast<long>(start),
                                  nodes.begin() + static_cast<long>(start + n));
        auto props = client.translateProperty(batch, "EURange");
        if (!props.ok() || props.value.size() != n)
            return Failed("EURange lookup", props.status);
        std::vector<ReadValueId> ids;
        // Nodes without the property are left out of the read, so where keeps the index each read
        // result belongs to. In a batch starting at 3000, properties at k = 1 and 4 give 3001 and
        // 3004.
        std::vector<size_t> where;
        for (size_t k = 0; k < n; ++k)
            if (!props.value[k].isNull()) {
                ids.push_back({props.value[k], kAttrValue});
                where.push_back(start + k);
            }
        // With no ranges in this batch there is nothing to read, and the entries keep found =
        // false.
        if (ids.empty())
            return StatusCode(kGood);
        auto values = client.read(ids);
        if (!values.ok() || values.value.size() != ids.size())
            return Failed("EURange read", values.status);
        for (size_t k = 0; k < ids.size(); ++k) {
            RangeResult& r = out[where[k]];
            // An empty or reversed range, such as 0 to 0, counts as not found, because it gives no
            // span to work with.
            r.found = DecodeRange(values.value[k].value, r.low, r.high) && r.high > r.low;
        }
        return StatusCode(kGood);
    });
    if (!ok)
        return std::nullopt;
    return out;
}

std::optional<std::vector<DataValue>> ReadValues(Client& client, const std::vector<NodeId>& nodes) {
    std::vector<DataValue> out;
    out.reserve(nodes.size());
    const size_t perRequest = BatchSize(kReadBatch, client.operationLimits().maxNodesPerRead);
    bool ok = ForBatches(nodes.size(), perRequest, [&](size_t start, size_t n) {
        std::vector<ReadValueId> ids;
        ids.reserve(n);
        for (size_t i = start; i < start + n; ++i)
            ids.push_back({nodes[i], kAttrValue});
        auto res = client.read(ids);
        if (!res.ok() || res.value.size() != n)
            return Failed("read of values", res.status);
        // Appending happens after the checks, so a batch that is halved and sent again leaves no
        // duplicates and the order of nodes is kept.
        std::move(res.value.begin(), res.value.end(), std::back_inserter(out));
        return StatusCode(kGood);
    });
    if (!ok)
        return std::nullopt;
    return out;
}

} // namespace wt::ua
