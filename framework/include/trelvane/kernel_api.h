// The kernel's C interface: every operation of libtrelvane-kernel.so, the records that cross it and
// the common service codes. This is the only place they are declared; the launcher, the framework
// and the plug-ins include it, the kernel implements it.
//
// Texts are short strings: a length byte followed by up to 255 bytes of code page 866 text. A text
// argument is a `const uint8_t*` to such a string; a text result is written into a caller buffer of
// kShortStrSize bytes. Handles (lists, configuration blocks, macro sets, message records, list
// items) are 32-bit values issued by the kernel's handle table, never 0 when valid. A stale or
// forged handle makes an operation do nothing (or answer empty/0) and is logged as
// "kernel.bad.handle".
#ifndef TRELVANE_KERNEL_API_H_
#define TRELVANE_KERNEL_API_H_

#include <stddef.h>
#include <stdint.h>

#if defined(TRELVANE_KERNEL_BUILD)
#define TV_API __attribute__((visibility("default")))
#else
#define TV_API
#endif

// No operation lets an exception out: a failure inside one is logged and answers its failure value.
#ifdef __cplusplus
#define TV_NOEXCEPT noexcept
#else
#define TV_NOEXCEPT
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum { kShortStrSize = 256, kShortStrMax = 255 };

typedef uint32_t TvHandle;

// ---------------------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------------------

// The kernel's message record, packed, 1329 bytes. The kernel creates every record: the type word
// at offset 0 holds the record's own handle. `text` is a kernel list of the body lines (kludges
// first, starting with 0x01; then the body; then SEEN-BY and PATH), items may be nil. `areaBlock`
// is the configuration block of the message's area, 0 when there is none. The kernel owns the
// record; a plug-in edits it only during the call that hands it over.
typedef struct __attribute__((packed)) MessageRecord {
  uint32_t type;          //    0: the record's own handle
  uint8_t fromName[256];  //    4
  uint8_t toName[256];    //  260
  uint8_t subject[256];   //  516
  uint8_t dateTime[256];  //  772: FidoNet date text
  uint8_t areaTag[256];   // 1028: "NETMAIL" marks netmail
  int32_t fromAddr[4];    // 1284: zone, net, node, point
  int32_t toAddr[4];      // 1300
  uint32_t other1;        // 1316: kernel's own (message number in the base)
  TvHandle text;          // 1320: kernel list of lines
  uint8_t other2;         // 1324: kernel's own (flags)
  TvHandle areaBlock;     // 1325: configuration block of the area
} MessageRecord;

enum {
  kConsoleWrite = 1,
  kConsoleNewLine = 2,
  kConsoleClrScr = 3,
  kConsoleClrEol = 4,
  kConsoleGetAttr = 5,
  kConsoleSetAttr = 6,
  kConsoleKeyPressed = 7,
  kConsoleReadKey = 8,
};

typedef uint8_t (*ConsoleServiceFn)(uint8_t type, int32_t value, const uint8_t* text);
typedef int32_t (*ExecuteCommandFn)(const uint8_t* cmd);

// Filled by the launcher (the callbacks) and by the kernel (the two bytes). The launcher owns it
// for the whole run.
typedef struct LauncherRecord {
  ConsoleServiceFn consoleService;
  ExecuteCommandFn executeCommand;
  uint8_t showMemory;   // kernel: non-zero asks for the memory line before exit
  uint8_t restoreAttr;  // kernel: attribute to set after the memory line
} LauncherRecord;

// ---------------------------------------------------------------------------------------------
// Service entry
// ---------------------------------------------------------------------------------------------

// The one export of every plug-in. `data` is a MessageRecord* for 0x1003 and the SCANNER record
// requests, a list handle for SCANNER 0x1101, otherwise 0.
typedef int32_t (*ServiceFn)(uint32_t code, uintptr_t data);
#define TV_SERVICE_SYMBOL "SERVICE"

enum {
  kSvcInit = 1,
  kSvcDone = 2,
  kSvcInfoName = 3,
  kSvcInfoAuthor = 4,
  kSvcVersion = 5,
  kSvcSystemVersion = 6,
  // The configuration keys the plug-in reads. `data` is a list handle (the kernel's; the plug-in
  // only appends to it): one item per key, five fields joined by a tab:
  //   KINDS  KEY  TYPE  DEFAULT  MEANING
  // KINDS is where the key may stand, comma-separated: Global, Area, Block, Archiver, Link. TYPE
  // is text, number, bool, address, folder (made when missing, relative to the current folder),
  // block (names a Block) or archiver (names an Archiver). DEFAULT is "" for none. Answer 1; a
  // plug-in that does not know the code answers -1 and its keys are then not checked. It may be
  // asked before start-up (code 1) and without it.
  kSvcConfigKeys = 7,
  kSvcMessage256 = 0x100,
  kSvcMessage257 = 0x101,
  kSvcRequirements = 0x102,
  kSvcScannedMessage = 0x1003,  // vivu, routex: one scanned message
  kSvcFileDecoded = 0x2000,     // folian, hatcher: one decoded file
};

#define TV_SYSTEM_VERSION 0x000E0200u

// ---------------------------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------------------------

// Life cycle: kernelInit once, then kernelRun once with the joined command line and the launcher's
// record; the result is the exit code. kernelRun reads its arguments from the joined text, split at
// blanks: a file name with blanks in it becomes several words and a line of 255 bytes holds only
// so much.
TV_API void kernelInit(void) TV_NOEXCEPT;
TV_API uint8_t kernelRun(const uint8_t* commandLine, LauncherRecord* record) TV_NOEXCEPT;
// kernelRun with the arguments as the system gave them, which is how the launcher starts the run:
// argv[0] is the program, argv[1] to argv[argc - 1] its arguments, each a NUL-terminated text of
// any length that reaches the commands whole (a word that must go into a short string and does not
// fit is refused with exit code 64, never cut). commandLine is the joined text, kept for display
// only (the log's banner). The caller owns argv and the texts for the whole call.
TV_API uint8_t kernelRunArgs(const uint8_t* commandLine, int32_t argc, const char* const* argv,
                             LauncherRecord* record) TV_NOEXCEPT;

// Console, through the launcher's consoleService (nothing when quiet or no record).
TV_API void conWrite(const uint8_t* text) TV_NOEXCEPT;
TV_API void conWriteLn(const uint8_t* text) TV_NOEXCEPT;
TV_API void conSetColor(uint8_t attr) TV_NOEXCEPT;

// Variables: case-insensitive names, values of at most 255 bytes.
TV_API void varGet(const uint8_t* name, uint8_t* out) TV_NOEXCEPT;
TV_API void varSet(const uint8_t* name, const uint8_t* value) TV_NOEXCEPT;
TV_API uint8_t varGetBool(const uint8_t* name) TV_NOEXCEPT;  // Yes/True/On/1, any case
TV_API TvHandle varGetPtr(const uint8_t* name)
    TV_NOEXCEPT;  // PointerText value -> handle, 0 otherwise

// Configuration: global keys.
TV_API void cfgGetString(const uint8_t* key, uint8_t* out) TV_NOEXCEPT;  // '' when absent
TV_API int32_t cfgGetInt(const uint8_t* key) TV_NOEXCEPT;   // 0 when absent or not a number
TV_API uint8_t cfgGetBool(const uint8_t* key) TV_NOEXCEPT;  // 0 when absent
TV_API void cfgGetList(const uint8_t* key, TvHandle list) TV_NOEXCEPT;  // appends every value
// A new kernel list (owned by the caller, freed with listFree) whose items are the PointerText of
// every Area block, in file order.
TV_API TvHandle cfgAreas(void) TV_NOEXCEPT;
TV_API TvHandle cfgFindArea(const uint8_t* tag) TV_NOEXCEPT;    // Area block by tag, or 0
TV_API TvHandle cfgFindBlock(const uint8_t* name) TV_NOEXCEPT;  // any block by name, or 0
TV_API void cfgBlockString(TvHandle block, const uint8_t* key, uint8_t* out) TV_NOEXCEPT;
TV_API void cfgBlockList(TvHandle block, const uint8_t* key, TvHandle list) TV_NOEXCEPT;  // appends
TV_API uint8_t cfgAreaBool(TvHandle block, const uint8_t* key) TV_NOEXCEPT;
TV_API uint8_t cfgBlockBool(TvHandle block, const uint8_t* key) TV_NOEXCEPT;

// Kernel lists: items are short strings or nil, indexed from 1. listCreate answers a new empty list
// owned by the caller; listFree frees it with its items.
TV_API TvHandle listCreate(void) TV_NOEXCEPT;
TV_API void listFree(TvHandle list) TV_NOEXCEPT;
TV_API int32_t listCount(TvHandle list) TV_NOEXCEPT;
// The item's text, valid until the item is deleted or the list freed; NULL for nil or a bad index.
TV_API const uint8_t* listAt(TvHandle list, int32_t index) TV_NOEXCEPT;
// A new free-standing item holding a copy of text; listAdd/listInsert take it over. The item 0
// stands for nil.
TV_API TvHandle strNew(const uint8_t* text) TV_NOEXCEPT;
TV_API void listAdd(TvHandle list, TvHandle item) TV_NOEXCEPT;
TV_API void listInsert(TvHandle list, TvHandle item,
                       int32_t index) TV_NOEXCEPT;                 // 1 <= index <= count+1
TV_API void listDelete(TvHandle list, int32_t index) TV_NOEXCEPT;  // later items move up

// `*` any run, `?` any one byte, the rest exact (case-sensitive); linear time.
TV_API uint8_t strMatch(const uint8_t* text, const uint8_t* pattern) TV_NOEXCEPT;

// Services.
TV_API int32_t srvExecute(const uint8_t* service, uint32_t code, uintptr_t data) TV_NOEXCEPT;
TV_API void srvRequire(const uint8_t* requesting, const uint8_t* required) TV_NOEXCEPT;

// Log: logBegin, one logArg per argument, logMessage, logEnd; or a lone logMessage.
TV_API void logBegin(void) TV_NOEXCEPT;
TV_API void logArg(const uint8_t* text) TV_NOEXCEPT;
TV_API void logMessage(const uint8_t* section, const uint8_t* id) TV_NOEXCEPT;
TV_API void logEnd(void) TV_NOEXCEPT;

TV_API void markError(void) TV_NOEXCEPT;
TV_API uint8_t kernelInhibit(void) TV_NOEXCEPT;

TV_API int32_t execute(const uint8_t* commandLine) TV_NOEXCEPT;  // exit code, 0 = success
TV_API uint8_t dirMake(const uint8_t* path)
    TV_NOEXCEPT;  // with parents; 1 when it exists afterwards
TV_API uint8_t dirClean(const uint8_t* dir) TV_NOEXCEPT;  // empties it; never follows a link out
TV_API uint8_t dirCheck(const uint8_t* dir) TV_NOEXCEPT;  // an existing, writable directory

// The live record with that handle, or NULL.
TV_API MessageRecord* recordOf(TvHandle handle) TV_NOEXCEPT;

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(MessageRecord) == 1329, "MessageRecord layout");
static_assert(offsetof(MessageRecord, fromName) == 4, "MessageRecord layout");
static_assert(offsetof(MessageRecord, fromAddr) == 1284, "MessageRecord layout");
static_assert(offsetof(MessageRecord, text) == 1320, "MessageRecord layout");
static_assert(offsetof(MessageRecord, areaBlock) == 1325, "MessageRecord layout");
#endif

#endif  // TRELVANE_KERNEL_API_H_
