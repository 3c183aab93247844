/*
 * stavik.h - C surface of the Stavik BACnet protocol stack.
 *
 * Functions return 0 on success and non-zero on failure unless noted.
 * Every block the stack hands out or takes back comes from stavik_malloc and
 * goes back through stavik_free.  The layouts below are fixed: the wrapper
 * classes in bacnet/ and the configuration library read them directly.
 */
#ifndef STAVIK_H
#define STAVIK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Data type codes (tag word of a BACnetData)                               */
/* ------------------------------------------------------------------------ */
enum {
    STAVIK_TYPE_EMPTY = 0, /* no value yet */
    STAVIK_TYPE_NULL = 1,
    STAVIK_TYPE_BOOLEAN = 2,
    STAVIK_TYPE_UNSIGNED = 3,
    STAVIK_TYPE_SIGNED = 4,
    STAVIK_TYPE_REAL = 5,
    STAVIK_TYPE_DOUBLE = 6,
    STAVIK_TYPE_CHARACTER_STRING = 7,
    STAVIK_TYPE_OCTET_STRING = 8,
    STAVIK_TYPE_ENUMERATED = 9,
    STAVIK_TYPE_BIT_STRING = 10,
    STAVIK_TYPE_DATE = 11,
    STAVIK_TYPE_TIME = 12,
    STAVIK_TYPE_OBJECT_ID = 13,
    STAVIK_TYPE_DATETIME = 14,
    /* an application-encoded constructed value the stack keeps as bytes
       (octet layout, data = the encoded tags) */
    STAVIK_TYPE_ENCODED = 15,

    /* list types: the value holds a list of elements (BACnetData each) */
    STAVIK_TYPE_LIST_ANY = 58,              /* elements of mixed types */
    STAVIK_TYPE_LIST_UNSIGNED = 59,
    STAVIK_TYPE_LIST_ENUMERATED = 60,
    STAVIK_TYPE_LIST_REAL = 61,
    STAVIK_TYPE_LIST_BOOLEAN = 62,
    STAVIK_TYPE_LIST_SIGNED = 63,
    STAVIK_TYPE_LIST_CHARACTER_STRING = 64, /* e.g. port connect strings */
    STAVIK_TYPE_LIST_OBJECT_ID = 65,        /* e.g. Object_List */
    STAVIK_TYPE_PRIORITY_ARRAY = 70,        /* 16 elements, NULL or value */
    STAVIK_TYPE_LIST_ENCODED = 71,          /* elements of STAVIK_TYPE_ENCODED */
    STAVIK_TYPE_LIST_DATE = 72,
    STAVIK_TYPE_LIST_TIME = 73
    /* 74..84, 87..89, 93..95, 106 and 111 are further list types the stack
       may use; every code in those ranges is a list type. */
};

/* Non-zero when the code is one of the list types listed above. */
int stavik_is_list_type(uint32_t type);

/* ------------------------------------------------------------------------ */
/* Values                                                                   */
/* ------------------------------------------------------------------------ */
typedef struct BACnetCharacterString {
    uint8_t charset;     /* 0 ANSI X3.4, 1 IBM/Microsoft DBCS, 5 ISO 8859-1 */
    uint8_t reserved[3];
    uint32_t length;     /* bytes in data, counting the terminating zero */
    char* data;          /* stavik_malloc block, or null */
} BACnetCharacterString;

struct BACnetData;

typedef struct BACnetList {
    uint32_t count;
    uint32_t capacity;
    struct BACnetData* elements; /* stavik_malloc block of capacity values */
} BACnetList;

typedef struct BACnetOctets {
    uint32_t length;
    uint32_t reserved;
    uint8_t* data; /* stavik_malloc block, or null */
} BACnetOctets;

typedef struct BACnetBits {
    uint8_t bits_used; /* 0..120 */
    uint8_t bytes[15]; /* bit 0 of the string is the top bit of bytes[0] */
} BACnetBits;

typedef struct BACnetDate {
    uint8_t year_minus_1900; /* 255 any */
    uint8_t month;           /* 1..14, 255 any */
    uint8_t day;             /* 1..34, 255 any */
    uint8_t weekday;         /* 1..7, 255 any */
} BACnetDate;

typedef struct BACnetTime {
    uint8_t hour, minute, second, hundredths; /* 255 any */
} BACnetTime;

typedef struct BACnetObjectId {
    uint32_t type;     /* 0..1023 */
    uint32_t instance; /* 0..4194303 */
} BACnetObjectId;

/* One stack value: 24 bytes, the tag first. */
typedef struct BACnetData {
    uint32_t tag;      /* STAVIK_TYPE_* */
    uint32_t context;  /* spare word for the stack (context tag of ENCODED) */
    union {
        uint8_t boolean;
        uint32_t unsigned_value;
        int32_t signed_value;
        uint32_t enumerated;
        float real;
        double double_value;
        BACnetCharacterString string;
        BACnetOctets octets; /* OCTET_STRING and ENCODED */
        BACnetBits bits;
        BACnetDate date;
        BACnetTime time;
        struct { BACnetDate date; BACnetTime time; } datetime;
        BACnetObjectId object_id;
        BACnetList list;
    } u;
} BACnetData;

/* Make an empty value of the type (lists with no elements, strings empty). */
int stavik_initialize_data(BACnetData* data, uint32_t type);
/* Free what the value owns and zero it (tag 0). */
void stavik_ClearBACnetDataType(BACnetData* data);
/* Deep copy.  index -1 copies the whole value; index i >= 0 copies element i
   of a list.  copy must be 1 (deep). */
int stavik_access_BACnetData(BACnetData* destination, const BACnetData* source, int index, int copy);
/* Deep copy of the character string of a value of tag 7 into destination
   (the three words of a BACnetCharacterString laid over destination->u). */
int stavik_access_string(BACnetData* destination, const BACnetData* source, int copy);
/* Read a number out of a value (REAL, DOUBLE, UNSIGNED, SIGNED, ENUMERATED,
   BOOLEAN); non-zero when the value holds no number. */
int stavik_access_real(const BACnetData* data, float* out);
int stavik_access_enumerated(const BACnetData* data, uint32_t* out);
void stavik_ClearCharacterString(BACnetCharacterString* string);
/* The value as readable text, for display (a stavik_malloc block, released
   with stavik_string_destroy); null when it cannot be shown. */
char* stavik_string_get(const BACnetData* data);
void stavik_string_destroy(char* text);
/* Element i of a list value, or null. */
BACnetData* stavik_get_element_from_bacnet_array(BACnetData* array, int index);
/* Append a deep copy of element to the list; gives the stored element or null. */
BACnetData* stavik_set_element_in_bacnet_array(BACnetData* array, const BACnetData* element);

/* ------------------------------------------------------------------------ */
/* Memory                                                                   */
/* ------------------------------------------------------------------------ */
void stavik_mem_init(void); /* counted: each init needs one term */
void stavik_mem_term(void);
void* stavik_malloc(size_t size); /* zeroed */
void stavik_free(void* block);

/* ------------------------------------------------------------------------ */
/* Object records                                                           */
/* ------------------------------------------------------------------------ */
typedef struct StavikProperty {
    uint32_t property_id;
    int32_t array_index; /* -1: the whole property */
    BACnetData value;
} StavikProperty; /* 32 bytes */

/* Property block of an object record.  The named fields are the roles the
   program uses; every other property of the object is in items, sorted by
   property identifier. */
typedef struct StavikPropertyBlock {
    uint32_t instance_set;         /* Device: non-zero once the instance is assigned */
    uint32_t apdu_timeout;         /* Device, ms */
    uint32_t apdu_segment_timeout; /* Device, ms */
    uint32_t apdu_retries;         /* Device */
    uint32_t trace_level;          /* Device, 0..3 */
    uint32_t reserved0;
    BACnetData device_value;       /* Device: handed to stavik_init as it is */
    BACnetData port_connect_strings; /* Device: list of type 64 */
    BACnetCharacterString file_path; /* File objects: path of the file */
    uint32_t count;
    uint32_t capacity;
    StavikProperty* items;
} StavikPropertyBlock;

/* The stack's record of one BACnet object: 104 bytes. */
typedef struct StavikObject {
    int32_t device_instance;
    int32_t object_type;
    int32_t object_instance;
    uint32_t status; /* 0: usable record */
    BACnetCharacterString object_name;
    StavikPropertyBlock* properties; /* null until filled */
    uint8_t reserved[104 - 40];
} StavikObject;

typedef struct StavikObjectKey {
    int32_t device_instance;
    int32_t object_type;
    int32_t object_instance;
} StavikObjectKey;

/* A Device record (device 0, type 8, instance 0). */
StavikObject* stavik_object_alloc(int32_t device_instance, int32_t object_type, int32_t object_instance);
StavikObject* stavik_object_alloc_ex(const StavikObjectKey* key);
/* Frees the record and everything it owns (usable as a table's element release). */
void stavik_object_free_ex(void* record);
/* Frees what the record owns and leaves it zeroed (for records not from alloc). */
void stavik_object_clear(StavikObject* record);
/* The record's property block, made empty on first use; null when out of memory. */
StavikPropertyBlock* stavik_object_property_block(StavikObject* record);
/* Property of the block, or null / made on demand. */
BACnetData* stavik_property_find(StavikPropertyBlock* block, uint32_t property_id);
BACnetData* stavik_property_set(StavikPropertyBlock* block, uint32_t property_id, const BACnetData* value);

typedef struct StavikBuffer {
    uint8_t* data;
    uint32_t length;
} StavikBuffer;

/* Versioned serialisation of a record with all its properties. */
int stavik_object_to_bytes(StavikBuffer* out, const StavikObject* record);
/* Decodes into record (whose previous content is released); a payload of an
   unknown version, cut or inconsistent is refused with non-zero and leaves
   the record as it was. */
int stavik_bytes_to_object_ex(StavikObject* record, const uint8_t* bytes, uint32_t length);
void stavik_ClearBuffer(StavikBuffer* buffer);

/* ------------------------------------------------------------------------ */
/* Sorted tables                                                            */
/* ------------------------------------------------------------------------ */
typedef struct StavikTable StavikTable;
typedef void (*stavik_destroy_fn)(void* element);
typedef int (*stavik_compare_fn)(const void* a, const void* b);

/* element_size is informative (104 records, 112 property values, 4 for
   pointer tables); the table stores element pointers it owns.  owns must
   be 1.  unique_flag: when non-zero an insert of an equal key replaces. */
StavikTable* stavik_st_create(int element_size, stavik_destroy_fn destroy, int owns,
                              stavik_compare_fn compare, int unique_flag, int reserved);
/* Takes ownership of element; gives the stored element (the existing one
   when an equal key is present and unique_flag is 0, in which case element
   is destroyed), or null on failure. */
void* stavik_st_insert(StavikTable* table, void* element, int reserved1, int reserved2);
/* The stored element comparing equal to key, or null. */
void* stavik_st_find_by_index(StavikTable* table, const void* key, int reserved);
int stavik_st_size(const StavikTable* table);
void* stavik_item_by_index(const StavikTable* table, int reserved, int index);
/* Destroys every element, keeps the table. */
void stavik_st_remove_all(StavikTable* table);
/* Removes and destroys the element equal to key; 0 when one was removed. */
int stavik_st_remove(StavikTable* table, const void* key);
void stavik_st_delete(StavikTable* table);

/* ------------------------------------------------------------------------ */
/* Property value list elements: 112 bytes                                  */
/* ------------------------------------------------------------------------ */
#define STAVIK_PV_NOT_DONE 0x800001F4u

typedef struct StavikPropertyValue {
    int32_t object_type;
    int32_t object_instance;
    int32_t property_id;
    int32_t array_index;   /* -1: whole property */
    int32_t kind;          /* 8 */
    int32_t device_instance;
    BACnetData value;      /* read: filled by the stack; write: the new value */
    BACnetData value2;     /* the stack's own */
    int32_t priority;      /* write priority 1..16, 0: none (the program leaves 0) */
    uint32_t error;        /* STAVIK_PV_NOT_DONE when made; 0 done; else class << 16 | code */
    uint8_t mode;          /* 3 */
    uint8_t reserved1[3];
    int32_t retries;       /* 5 */
    int32_t timeout_ms;    /* 600 */
    int32_t reserved2;
    float increment;       /* 0.1 */
    uint8_t reserved3[112 - 100];
} StavikPropertyValue;

/* ------------------------------------------------------------------------ */
/* Ports and start-up                                                       */
/* ------------------------------------------------------------------------ */
#define STAVIK_MAX_PORTS 128
#define STAVIK_CONNECT_STRING_SIZE 2056

typedef struct StavikPortEntry {
    char* connect_string; /* buffer from stavik_allocate_connect_string */
    char error_text[128]; /* filled by stavik_init on failure */
    uint8_t error;        /* set by stavik_init when this port failed */
    uint8_t reserved[7];
} StavikPortEntry;

typedef struct StavikInitParams {
    int32_t device_instance; /* -1: none */
    int32_t zero_word;
    BACnetData device_value;
    const char* log_path;    /* null: no stack log */
    uint8_t trace[8];        /* trace switches 1..8 */
    StavikPortEntry ports[STAVIK_MAX_PORTS];
    uint32_t options[66];
} StavikInitParams;

/* Starts every port and the device.  On failure each port that could not
   start has its error flag and error text set; nothing keeps running. */
int stavik_init(StavikInitParams* params);
/* Stops every thread and frees the running device; stavik_init may follow. */
void stavik_destroy(void);
/* Ranges of the Device object's APDU settings (milliseconds, count); the
   device editor and the command line take the same. */
#define STAVIK_APDU_TIMEOUT_MIN 300
#define STAVIK_APDU_TIMEOUT_MAX 30000
#define STAVIK_APDU_RETRIES_MAX 5

/* Instance of the running (or last started) device, 0 before any start. */
int32_t stavik_device_id(void);
/* Password that DeviceCommunicationControl and ReinitializeDevice requests
   from the network must carry (up to 20 characters); kept for later starts
   and applied to a running device.  Null or empty: none, and then those
   requests are denied (except DeviceCommunicationControl enable).  Returns
   -1 for a password longer than 20 characters (nothing changes). */
int stavik_set_password(const char* password);

/* Callbacks.
 * 61: property changed.  void fn(const int32_t* reference, uint8_t reported,
 *     const BACnetData* value, int32_t status, void* reserved, uint8_t forward)
 *     reference words: 0 object type, 1 instance, 2 property, 3 array index,
 *     4 priority, 5 device instance.
 * 69, 70: device changed (object created/deleted, database revision).
 *     void fn(void)
 * Called on the stack's I/O thread. */
enum {
    STAVIK_CALLBACK_PROPERTY_CHANGED = 61,
    STAVIK_CALLBACK_OBJECTS_CHANGED = 69,
    STAVIK_CALLBACK_DEVICE_CHANGED = 70
};
typedef void (*stavik_property_changed_fn)(const int32_t* reference, uint8_t reported,
                                           const BACnetData* value, int32_t status,
                                           void* reserved, uint8_t forward);
typedef void (*stavik_device_changed_fn)(void);
int stavik_set_callback(int id, void (*function)(void));

/* Connect strings of a port entry array (STAVIK_MAX_PORTS entries). */
char* stavik_allocate_connect_string(StavikPortEntry* entries, int index, int size);
void stavik_destroy_connect_string(StavikPortEntry* entries, int index);
void stavik_destroy_connect_strings(StavikPortEntry* entries);

/* ------------------------------------------------------------------------ */
/* Objects of the running device                                            */
/* ------------------------------------------------------------------------ */
/* Creates every record of the table as an object of the device (a record
   whose identifier exists already updates nothing and keeps that object). */
int stavik_object_create_multi_ex(StavikTable* records);
/* Fills every record (key set) with the object's current name and properties;
   a record of an unknown object gets a non-zero status word. */
int stavik_object_get_multi_ex(StavikTable* records);
int stavik_object_delete_multi_ex(StavikTable* records);
/* Reads / writes the elements of a property value list (112-byte elements);
   each element's error word is set.  Writes made here are the program's own
   and are reported with forward = 0. */
int stavik_object_read_properties_ex(StavikTable* property_values, int reserved);
int stavik_object_write_properties_ex(StavikTable* property_values, int reserved);
/* Creates up to 256 objects from "%d;%d;%d;%s;" texts (device instance;
   object type; instance; object name).  results[i] is 0 or an error. */
int stavik_insert_object(char** texts, int32_t* results, int count);

/* Network writes the program refuses.  Each element names a property of
   an object of the device; while the refusal holds, every WriteProperty or
   WritePropertyMultiple of that property (any priority, a relinquish too)
   gets Error (error_class, error_code).  error_class -1 takes such writes
   again.  A refusal of Present_Value does not hold while the object is out
   of service.  The program's own writes are not refused; a refusal ends
   with its object or the device.  result is set for each element: 0, or -1
   for an object the device does not have or an error outside 0..255. */
typedef struct StavikWriteRefusal {
    int32_t object_type;
    int32_t object_instance;
    uint32_t property_id;
    int32_t error_class;
    int32_t error_code;
    int32_t result;
} StavikWriteRefusal;
int stavik_refuse_network_writes(int32_t device_instance, StavikWriteRefusal* refusals, int count);

/* Reinitialize request (104 bytes). */
typedef struct StavikReinitializeRequest {
    int32_t target_device;     /* device instance */
    int32_t reinitialized_state; /* 5: end restore */
    int32_t pending;           /* non-zero while the request runs */
    int32_t handle;
    BACnetCharacterString password;
    BACnetData error;          /* BACnet error class/code when failed */
    uint8_t reserved[104 - 56];
} StavikReinitializeRequest;
int reinitialize_device(StavikReinitializeRequest* request);
int stavik_cancel_request(int32_t handle);
void stavik_ClearReinitializeDeviceRequest(StavikReinitializeRequest* request);
void stavik_ClearBACnetError(BACnetData* error);

/* Event messages (the 2112-byte message buffer is the caller's). */
typedef struct StavikEventStack StavikEventStack;
int stavik_create_event_message_stack(StavikEventStack** out);
void stavik_destroy_event_message_stack(StavikEventStack* stack);
void stavik_clear_event_message(void* message);

/* ------------------------------------------------------------------------ */
/* Adapters and addresses                                                   */
/* ------------------------------------------------------------------------ */
typedef struct StavikAdapter {
    int32_t index; /* -1: no adapter in this record */
    char name[256];
    char description[256];
} StavikAdapter;
/* Fills up to count records (unused ones get index -1); 0 on success, else
   error_text (2056 bytes) says why. */
int stavik_get_adapters(StavikAdapter* adapters, int count, char* error_text);

typedef struct StavikIpAddress {
    uint8_t address[4];
    uint8_t mask[4];
} StavikIpAddress;
/* IPv4 addresses of this machine, in interface order; the list is freed with
   stavik_free_ip_addresses. */
int stavik_get_ip_addresses(StavikIpAddress** addresses, int* count);
void stavik_free_ip_addresses(StavikIpAddress* addresses);

/* The editors stavik_edit_device and stavik_edit_ports_ex take a
   CBACnetLocalDevice by value and are declared with the wrapper classes
   (bacnet/bacnet_wrappers.h). */

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(BACnetData) == 24, "BACnetData is 24 bytes");
static_assert(sizeof(StavikObject) == 104, "object record is 104 bytes");
static_assert(sizeof(StavikPropertyValue) == 112, "property value element is 112 bytes");
static_assert(sizeof(StavikReinitializeRequest) == 104, "reinitialize request is 104 bytes");
#endif

#endif /* STAVIK_H */
