/*
 * Adds OPC items for tags, either for the records already in the database (LoadAllOpcTags) or for
 * a server's items that have no tag yet and match an enabled mapping rule (AutoCreateTags). Both
 * loops report to a progress object that can stop them, and call betweenRecords at intervals so
 * that values are applied while the loop still runs. AutoCreateTags also queues a BACnet object
 * for each added tag and creates the queued ones as a group before that callback.
 */
#include "engine/gateway/auto_create.h"

#include <array>
#include <cstdio>

#include "engine/message_box.h"
#include "engine/object_create_batch.h"
#include "platform/log.h"

namespace {

constexpr int kItemNameBuffer = 1024;
constexpr const char* kCreatingText = "Creating BACnet Object for OPC Tag\r\n";

std::string ItemCounter(int i, int n) {
    char text[64];
    std::snprintf(text, sizeof text, "Item %d of %d", i, n);
    return text;
}

} // namespace

void LoadAllOpcTags(TagDatabase& db, GatewayOpc& opc, TagLoadProgress& progress,
                    const std::function<void()>& betweenRecords) {
    const std::vector<TagRecord*> records = db.TagsInOrder();
    const int n = static_cast<int>(records.size());
    progress.SetRange(n);
    for (int i = 0; i < n; ++i) {
        TagRecord& record = *records[static_cast<size_t>(i)];
        // A cancel does not leave the loop: the remaining records are marked as errors, so they do
        // not stay waiting for a first value from an item that was not loaded.
        if (!progress.Continue()) {
            record.State = kTagStateError;
            continue;
        }
        progress.SetPosition(i);
        progress.SetStatusText(kCreatingText + record.TagName);
        progress.SetCounterText(ItemCounter(i + 1, n));
        record.Flags &= static_cast<uint8_t>(~kTagItemRefused); // a new item: the server decides again
        if (opc.LoadOpcTag(record) != 0)
            record.State = kTagStateError;
        db.BindStoredHandles(record);
        // Counts finished records, so the first pass comes after kRecordsBetweenPasses of them; a
        // last incomplete group gets no pass here.
        if (betweenRecords && (i + 1) % kRecordsBetweenPasses == 0)
            betweenRecords();
    }
}

AutoCreateReport AutoCreateTags(const AutoCreateSettings& settings, TagDatabase& db, GatewayOpc& opc,
                                TagLoadProgress& progress, const std::function<void()>& betweenRecords) {
    AutoCreateReport report;
    ObjectCreateBatch batch(db.Inserter());
    // Last instance found for each object type, handed back to NextFreeInstance as the starting
    // point for the next item of that type.
    std::array<int32_t, kTagObjectTypeCount> next{};

    if (opc.ConnectOpcServer(settings.MachineName, settings.ServerName) != 0)
        return report;
    const int32_t server = opc.ServerHandleOf(settings.MachineName, settings.ServerName);
    const int32_t group = opc.GroupHandleOf(settings.MachineName, settings.ServerName);
    if (server == -1 || group == -1)
        return report;
    // Set only when the connection and both handles exist, so a caller can tell a failed
    // connection from a server without new items.
    report.Connected = true;

    const int32_t n = opc.NumberOfItems(server);
    progress.SetRange(n);
    LogMessage(LogInfo, "Automatic Tag Creation for OPC Server : %s Number of OPC Items %d",
               settings.ServerName.c_str(), n);

    // The objects queued so far are created before values may reach them.
    size_t notRunning = 0;
    const auto objectsAndValues = [&] {
        batch.Flush();
        notRunning += db.MarkRefusedObjects(batch.TakeRefusals(), false);
        if (betweenRecords)
            betweenRecords();
    };
    // Reused for each item; names, type and instance are overwritten, while handles and state are
    // kept in the database's own record.
    TagRecord record;
    for (int32_t i = 0; i < n && progress.Continue(); ++i) {
        if (i > 0 && i % kRecordsBetweenPasses == 0)
            objectsAndValues();
        progress.SetPosition(i);
        std::string item = opc.ItemName(server, i);
        // The limit counts a terminating NUL: a name of 1024 or more characters is cut to 1023.
        // The tag name and the ItemType call both use the cut name.
        if (item.size() >= static_cast<size_t>(kItemNameBuffer))
            item.resize(kItemNameBuffer - 1);
        record.TagName = "\\" + settings.ServerName + "\\" + item;
        record.ObjectName = record.TagName;
        progress.SetStatusText(kCreatingText + record.TagName);
        progress.SetCounterText(ItemCounter(i, n));

        // Workstations bind to the object identifier: an existing tag stays as it is.
        if (db.FindTag(record.TagName)) {
            ++report.Kept;
            continue;
        }
        VARTYPE vartype = VT_EMPTY;
        uint32_t access = 0;
        // Zero means failure here, unlike ConnectOpcServer and LoadOpcTag, where zero is success.
        if (opc.ItemType(server, group, item, vartype, access) == 0) {
            ++report.Skipped;
            continue;
        }
        LogMessage(LogInfo, "Mapping OPC Tag : %s (Access Rights %d, Var Type %d)", record.TagName.c_str(),
                   static_cast<int>(access), vartype);

        const auto rule = RuleIndexFor(vartype, access);
        // An Enable value of 1 or 2 lets the item through. Items without a rule and items whose
        // rule is disabled are both counted as Unmapped.
        if (!rule || settings.Rules[*rule].Enable == 0) {
            LogMessage(LogInfo, "OPC Tag : %s not created (no enabled mapping rule for Var Type %d, Access Rights %d)",
                       record.TagName.c_str(), vartype, static_cast<int>(access));
            ++report.Unmapped;
            continue;
        }
        record.ObjectType = settings.Rules[*rule].ObjectType;
        if (IsTagObjectType(record.ObjectType)) { // AddTagChecked asks about any other type
            auto& slot = next[static_cast<size_t>(record.ObjectType)];
            slot = db.NextFreeInstance(record.ObjectType, slot);
            record.Instance = slot;
        }

        const int answer = db.AddTagChecked(record);
        // This answer ends the whole run, while another nonzero answer skips just the one item.
        // Tags added before stay.
        if (answer == kAnswerNo)
            break;
        if (answer != 0) {
            ++report.Skipped;
            continue;
        }
        // Queued only once the database has taken the tag, so a refused tag leaves no object
        // behind.
        batch.Queue(db.DeviceInstance(), record.ObjectType, record.Instance, record.ObjectName);
        ++report.Added;
        LogMessage(LogInfo, "Created OPC Tag : %s (BACnet Object (%d, %d))", record.TagName.c_str(),
                   record.ObjectType, record.Instance);
        // The item must be loaded into the stored record, since the local one is overwritten by
        // the next item.
        if (TagRecord* stored = db.FindTag(record.TagName)) {
            if (opc.LoadOpcTag(*stored) != 0)
                stored->State = kTagStateError;
            db.BindStoredHandles(*stored);
        }
    }
    // Also reached after a cancel or a break: it creates the objects still queued and completes
    // notRunning, so the refusals of the groups are reported as one sum.
    objectsAndValues();
    TagDatabase::ReportObjectsNotRunning(notRunning);
    LogMessage(LogInfo, "Finished Creating OPC Tags for OPC Server : %s", settings.ServerName.c_str());
    LogMessage(LogInfo,
               "Automatic creation from %s: %d tags added, %d existing tags kept, %d items without an enabled "
               "mapping rule, %d items skipped",
               settings.ServerName.c_str(), report.Added, report.Kept, report.Unmapped, report.Skipped);
    return report;
}
