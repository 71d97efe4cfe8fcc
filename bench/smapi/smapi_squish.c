/* A Squish area through smapi, for the round trip of bench/squish_interop.sh:
 *   smapi_squish list AREA      every message: UMSGID, attributes, names, subject, addresses,
 *                               FTS-0001 date, then each kludge and text line (hex-escaped)
 *   smapi_squish links AREA     every message's UMSGID, replyto and replies (UMSGIDs) as smapi
 *                               reads them from its XMSG
 *   smapi_squish kill AREA N..  deletes messages by UMSGID (their frames go onto the free chain)
 */
#include <huskylib/huskylib.h>
#include <smapi/msgapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Prints bytes below 0x20, bytes from 0x7f up, and the backslash as \xNN, so every record stays on
   one line and can be decoded without ambiguity; "a\rb" prints as "a\x0db". */
static void Escaped(const char* prefix, const unsigned char* p, size_t n) {
  printf("%s", prefix);
  for (size_t i = 0; i < n; ++i) {
    if (p[i] < 0x20 || p[i] >= 0x7f || p[i] == '\\')
      printf("\\x%02x", p[i]);
    else
      putchar(p[i]);
  }
  putchar('\n');
}

static int List(HAREA area) {
  dword n = MsgGetNumMsg(area);
  /* Walks message numbers 1 through MsgGetNumMsg; the printed identity is the UMSGID, not the
     number. */
  for (dword i = 1; i <= n; ++i) {
    HMSG msg = MsgOpenMsg(area, MOPEN_READ, i);
    XMSG x;
    if (msg == NULL) {
      printf("message %lu: cannot open (%d)\n", (unsigned long)i, msgapierr);
      continue;
    }
    dword tlen = MsgGetTextLen(msg), clen = MsgGetCtrlLen(msg);
    /* One extra zeroed byte ends each buffer, so the strlen calls below stop inside it. */
    unsigned char* text = calloc(tlen + 1, 1);
    unsigned char* ctrl = calloc(clen + 1, 1);
    /* Zeroed so that fields MsgReadMsg leaves unset print as empty or zero. */
    memset(&x, 0, sizeof x);
    if (MsgReadMsg(msg, &x, 0, tlen, text, clen, ctrl) == (dword)-1) {
      printf("message %lu: cannot read\n", (unsigned long)i);
    } else {
      printf("umsgid %lu attr %08lx\n", (unsigned long)MsgMsgnToUid(area, i),
             (unsigned long)(x.attr & 0xffff));
      Escaped("from ", x.from, strlen((char*)x.from));
      Escaped("to ", x.to, strlen((char*)x.to));
      Escaped("subject ", x.subj, strlen((char*)x.subj));
      printf("orig %u:%u/%u.%u dest %u:%u/%u.%u\n", x.orig.zone, x.orig.net, x.orig.node,
             x.orig.point, x.dest.zone, x.dest.net, x.dest.node, x.dest.point);
      Escaped("date ", x.__ftsc_date, strlen((char*)x.__ftsc_date));
      /* The control data is a run of kludges, each led by \001. The search starts at p+1 so it
         skips the \001 at p, and each kludge prints with its own \001 as \x01. */
      for (unsigned char *p = ctrl, *end = ctrl + strlen((char*)ctrl); p < end;) {
        unsigned char* next = (unsigned char*)strchr((char*)p + 1, '\001');
        if (next == NULL) next = end;
        Escaped("kludge ", p, (size_t)(next - p));
        p = next;
      }
      /* The text ends at its first NUL. Lines are split at \r, and a last line without \r is still
         printed; a text ending in \r adds no empty line. */
      size_t len = strlen((char*)text);
      for (unsigned char *p = text, *end = text + len; p < end;) {
        unsigned char* cr = memchr(p, '\r', (size_t)(end - p));
        if (cr == NULL) cr = end;
        Escaped("line ", p, (size_t)(cr - p));
        p = cr + 1;
      }
    }
    free(text);
    free(ctrl);
    MsgCloseMsg(msg);
  }
  return 0;
}

static int Links(HAREA area) {
  dword n = MsgGetNumMsg(area);
  for (dword i = 1; i <= n; ++i) {
    HMSG msg = MsgOpenMsg(area, MOPEN_READ, i);
    XMSG x;
    if (msg == NULL) {
      printf("message %lu: cannot open (%d)\n", (unsigned long)i, msgapierr);
      continue;
    }
    memset(&x, 0, sizeof x);
    /* Zero lengths and null buffers read only the XMSG header. */
    if (MsgReadMsg(msg, &x, 0, 0, NULL, 0, NULL) == (dword)-1) {
      printf("message %lu: cannot read\n", (unsigned long)i);
    } else {
      printf("umsgid %lu replyto %lu replies", (unsigned long)MsgMsgnToUid(area, i),
             (unsigned long)x.replyto);
      /* The reply list ends at the first zero or after MAX_REPLY entries. */
      for (int k = 0; k < MAX_REPLY && x.replies[k] != 0; ++k)
        printf(" %lu", (unsigned long)x.replies[k]);
      putchar('\n');
    }
    MsgCloseMsg(msg);
  }
  return 0;
}

int main(int argc, char** argv) {
  struct _minf mi;
  if (argc < 3) {
    fprintf(stderr, "usage: smapi_squish list|links|kill AREA [UMSGID...]\n");
    return 2;
  }
  memset(&mi, 0, sizeof mi);
  mi.req_version = 2;
  mi.def_zone = 2;
  if (MsgOpenApi(&mi) != 0) return 1;
  HAREA area = MsgOpenArea((byte*)argv[2], MSGAREA_NORMAL, MSGTYPE_SQUISH | MSGTYPE_ECHO);
  if (area == NULL) {
    fprintf(stderr, "MsgOpenArea %s failed: %d\n", argv[2], msgapierr);
    return 1;
  }
  int rc = 0;
  if (strcmp(argv[1], "list") == 0) {
    rc = List(area);
  } else if (strcmp(argv[1], "links") == 0) {
    rc = Links(area);
  } else {
    /* Any verb other than list or links lands here. All kills happen under one lock. */
    MsgLock(area);
    for (int i = 3; i < argc; ++i) {
      /* Each argument is looked up by UMSGID just before its kill, rather than taken as a number,
         which can change as messages are killed. UID_EXACT gives 0 when no message has that
         UMSGID. A failure sets rc to 1, but the remaining arguments are still tried. */
      dword n = MsgUidToMsgn(area, (UMSGID)strtoul(argv[i], NULL, 10), UID_EXACT);
      if (n == 0 || MsgKillMsg(area, n) != 0) {
        fprintf(stderr, "cannot kill %s\n", argv[i]);
        rc = 1;
      }
    }
    MsgUnlock(area);
  }
  MsgCloseArea(area);
  MsgCloseApi();
  return rc;
}
