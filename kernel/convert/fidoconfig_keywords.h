// The fidoconfig keywords the converter knows: those it carries over (each with its handler in
// fidoconfig_convert.cpp) and those it keeps as comments, with the reason the comment gives.
#ifndef TRELVANE_KERNEL_CONVERT_FIDOCONFIG_KEYWORDS_H_
#define TRELVANE_KERNEL_CONVERT_FIDOCONFIG_KEYWORDS_H_

#include <string_view>

namespace tv::kernel::convert {

enum class FcKeyword {
  kNone,         // not a keyword of fidoconfig, hpt or htick
  kNoEffect,     // changes nothing for trelvane: kept as a comment
  kUnsupported,  // trelvane has nothing like it: kept as a comment, reported
  // Carried over:
  kAddress,
  kSysop,
  kInbound,
  kProtInbound,
  kLocalInbound,
  kOutbound,
  kLogFileDir,
  kMsgBaseDir,
  kPack,
  kUnpack,
  kRoute,
  kRouteFile,
  kEchoArea,
  kLocalArea,
  kNetmailArea,
  kBadArea,
  kDupeArea,
  kFileArea,
  kEchoAreaDefaults,
  kFileAreaDefaults,
  kDefArcmailSize,
  kLink,
  kLinkDefaults,
  // Link keywords (the current link, or the defaults being collected):
  kAka,
  kOurAka,
  kPassword,
  kPktPwd,
  kTicPwd,
  kAreafixPwd,
  kFilefixPwd,
  kPacker,
  kEchoMailFlavour,
  kNetMailFlavour,
  kFileEchoFlavour,
  kPause,
  kAccessGrp,
  kLinkGrp,
  kAutoCreate,
  kAutoCreateDefaults,
  kForwardRequests,
  kForwardRequestFile,
  kPktSize,
  kArcmailSize,
  kLinkNoEffect,
  kLinkUnsupported,
};

struct FcKeywordInfo {
  FcKeyword kind = FcKeyword::kNone;
  const char* reason = "";  // for kNoEffect, kUnsupported and the link's two
};

// Looks a keyword up (any case); the "areafix"/"filefix" prefix of hpt's robot keywords
// (areafixAutoCreate) is understood. kNone for a word no Husky program knows.
FcKeywordInfo FindFcKeyword(std::string_view keyword);
// True for the keywords that belong to a link (they need a `link` or `linkdefaults` before).
bool IsLinkKeyword(FcKeyword kind);

}  // namespace tv::kernel::convert

#endif  // TRELVANE_KERNEL_CONVERT_FIDOCONFIG_KEYWORDS_H_
