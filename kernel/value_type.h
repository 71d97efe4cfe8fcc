// The kinds of value a configuration key takes, as `check` tests them.
#ifndef TRELVANE_KERNEL_VALUE_TYPE_H_
#define TRELVANE_KERNEL_VALUE_TYPE_H_

namespace tv::kernel {

enum class ValueType {
  kText,
  kNumber,      // a whole decimal number
  kBool,        // Yes/No, True/False, On/Off, 1/0
  kAddress,     // Z:N/F[.P]
  kAddresses,   // blank-separated addresses
  kFlavour,     // Normal, Crash, Hold, Direct, Immediate
  kBaseType,    // Jam, Msg or Passthrough
  kBasePath,    // a message base: Jam's files or Msg's folder, made when missing
  kFolder,      // a folder that must exist and be writable
  kFolderMade,  // a folder made when missing: it or the nearest folder above must be writable
  kFile,        // a file written: its folder is made when missing
  kBlock,       // names a Block
  kArchiver,    // names an Archiver
  kArea,        // names an Area
};

}  // namespace tv::kernel

#endif  // TRELVANE_KERNEL_VALUE_TYPE_H_
