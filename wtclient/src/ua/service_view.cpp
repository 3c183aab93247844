// Browse, BrowseNext and TranslateBrowsePathsToNodeIds.
#include "ua/services.h"

namespace wt::ua {

namespace {
constexpr uint32_t kNodeClassObjectAndVariable = 1 | 2;
constexpr uint32_t kResultMaskAll = 0x3F;

// The reads follow the wire order of the fields, so they can't be rearranged; the struct keeps all
// of them but the last.
ReferenceDescription DecodeReference(Reader& r) {
    ReferenceDescription d;
    d.referenceTypeId = DecodeNodeId(r);
    d.isForward = r.boolean();
    d.nodeId = DecodeExpandedNodeId(r);
    d.browseName = DecodeQualifiedName(r);
    d.displayName = DecodeLocalizedText(r);
    d.nodeClass = r.i32();
    // Decoded and dropped: the reader has to move past it to reach the next reference of the
    // array.
    DecodeExpandedNodeId(r); // type definition
    return d;
}

BrowseResult DecodeBrowseResult(Reader& r) {
    BrowseResult b;
    b.status = r.u32();
    b.continuationPoint = r.string();
    b.references = DecodeArray(r, DecodeReference, 16);
    return b;
}
} // namespace

void EncodeBrowse(Writer& w, const RequestHeader& h, const std::vector<NodeId>& nodes, uint32_t maxReferences) {
    EncodeRequestStart(w, kBrowseRequest, h);
    // A null view id with zero timestamp and version selects the whole address space.
    Encode(w, NodeId()); // view
    w.i64(0);
    w.u32(0);
    w.u32(maxReferences);
    w.array(nodes, [](Writer& ww, const NodeId& n) {
        Encode(ww, n);
        ww.i32(0); // forward
        Encode(ww, NodeId::Numeric(0, kHierarchicalReferences));
        // Subtypes must be included: HierarchicalReferences is abstract, and the references found
        // on real nodes are of types derived from it.
        ww.boolean(true);
        ww.u32(kNodeClassObjectAndVariable);
        ww.u32(kResultMaskAll);
    });
}

void EncodeBrowseNext(Writer& w, const RequestHeader& h, const std::vector<std::string>& continuationPoints,
                      bool release) {
    EncodeRequestStart(w, kBrowseNextRequest, h);
    // True frees the continuation points on the server without returning more references; false
    // asks for the next batch.
    w.boolean(release);
    w.array(continuationPoints, [](Writer& ww, const std::string& c) { ww.string(c); });
}

std::vector<BrowseResult> DecodeBrowseResponse(Reader& r) {
    auto results = DecodeArray(r, DecodeBrowseResult, 12);
    SkipDiagnosticInfos(r);
    return results;
}

void EncodeTranslatePropertyPaths(Writer& w, const RequestHeader& h, const std::vector<NodeId>& nodes,
                                  const std::string& propertyName) {
    EncodeRequestStart(w, kTranslateBrowsePathsRequest, h);
    w.array(nodes, [&](Writer& ww, const NodeId& n) {
        Encode(ww, n);
        // One path of one element per node, so results can be matched to nodes by position.
        ww.arrayLength(1);
        Encode(ww, NodeId::Numeric(0, kHasProperty));
        ww.boolean(false); // inverse
        ww.boolean(true);  // subtypes
        Encode(ww, QualifiedName{0, propertyName});
    });
}

// Yields one NodeId per result, so a failed path keeps its place as a null id instead of shifting
// the later ones.
std::vector<NodeId> DecodeTranslateBrowsePathsResponse(Reader& r) {
    auto results = DecodeArray(
        r,
        [](Reader& rr) {
            StatusCode s = rr.u32();
            NodeId found;
            size_t n = rr.arrayLength(6);
            for (size_t i = 0; i < n; ++i) {
                // Each target is read even when it won't be used, or the next result would start
                // in the middle of this one.
                ExpandedNodeId target = DecodeExpandedNodeId(rr);
                uint32_t remaining = rr.u32();
                // UINT32_MAX means the path was followed to its end; server index 0 and no
                // namespace URI mean the node is on this server and its id can be used as it
                // stands. With two targets, just the first is considered.
                if (i == 0 && IsGood(s) && remaining == UINT32_MAX && target.serverIndex == 0 &&
                    target.namespaceUri.empty())
                    found = target.id;
            }
            return found;
        },
        8);
    SkipDiagnosticInfos(r);
    return results;
}

} // namespace wt::ua
