/* Lists every message of a JAM area as smapi (and so hpt and GoldED) reads it: its number, its
 * subject, the length of its text and a sum of the text's bytes, one line each. */
#include <huskylib/huskylib.h>
#include <smapi/msgapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  struct _minf mi;
  HAREA area;
  dword n, high;
  if (argc != 2) {
    fprintf(stderr, "usage: smapi_reader AREA\n");
    return 2;
  }
  memset(&mi, 0, sizeof mi);
  mi.req_version = 2;
  mi.def_zone = 2;
  if (MsgOpenApi(&mi) != 0) return 1;
  area = MsgOpenArea((byte*)argv[1], MSGAREA_NORMAL, MSGTYPE_JAM | MSGTYPE_ECHO);
  if (area == NULL) {
    fprintf(stderr, "MsgOpenArea failed: %d\n", msgapierr);
    return 1;
  }
  high = MsgGetHighMsg(area);
  for (n = 1; n <= high; ++n) {
    HMSG msg = MsgOpenMsg(area, MOPEN_READ, n);
    XMSG x;
    dword len, i;
    unsigned long sum = 0;
    byte* text;
    if (msg == NULL) continue;
    len = MsgGetTextLen(msg);
    text = (byte*)malloc(len + 1);
    if (text == NULL || MsgReadMsg(msg, &x, 0, len, text, 0, NULL) == (dword)-1) {
      fprintf(stderr, "message %lu cannot be read\n", (unsigned long)n);
      return 1;
    }
    for (i = 0; i < len; ++i) sum = sum * 31 + text[i];
    printf("%lu\t%s\t%lu\t%lu\n", (unsigned long)MsgMsgnToUid(area, n), (char*)x.subj,
           (unsigned long)len, sum);
    free(text);
    MsgCloseMsg(msg);
  }
  MsgCloseArea(area);
  MsgCloseApi();
  return 0;
}
