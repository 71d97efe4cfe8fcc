/* Appends local echomail to a JAM area through smapi until STOP_FILE exists; prints the count. */
#include <huskylib/huskylib.h>
#include <smapi/msgapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
  struct _minf mi;
  struct stat st;
  int written = 0, pause;
  if (argc != 5) {
    fprintf(stderr, "usage: smapi_writer AREA PAUSE_US TAG STOP_FILE\n");
    return 2;
  }
  /* A non-numeric pause gives 0, meaning no pause. */
  pause = atoi(argv[2]);
  memset(&mi, 0, sizeof mi);
  mi.req_version = 2;
  mi.def_zone = 2;
  if (MsgOpenApi(&mi) != 0) {
    fprintf(stderr, "MsgOpenApi failed\n");
    return 1;
  }
  /* Stops once the stop file can be stat'ed, or after 100000 messages. */
  while (stat(argv[4], &st) != 0 && written < 100000) {
    /* The area is opened, locked and closed again for each message, so other processes can get in
       between writes; MSGAREA_CRIFNEC creates the area on first use. */
    HAREA area = MsgOpenArea((byte*)argv[1], MSGAREA_CRIFNEC, MSGTYPE_JAM | MSGTYPE_ECHO);
    HMSG msg;
    XMSG x;
    char subject[72], text[512];
    if (area == NULL) {
      fprintf(stderr, "MsgOpenArea failed: %d\n", msgapierr);
      return 1;
    }
    /* MsgLock does not wait: tried every millisecond, for up to a minute. */
    for (int tries = 0; MsgLock(area) != 0; ++tries) {
      if (tries == 60000) {
        fprintf(stderr, "MsgLock failed for a minute\n");
        return 1;
      }
      usleep(1000);
    }
    /* Message number 0 with MOPEN_CREATE adds a new message at the end. */
    msg = MsgOpenMsg(area, MOPEN_CREATE, 0);
    if (msg == NULL) {
      fprintf(stderr, "MsgOpenMsg failed: %d\n", msgapierr);
      return 1;
    }
    memset(&x, 0, sizeof x);
    /* The subject is the tag plus the count so far: the third message with tag "w1" is "w1 2". */
    snprintf(subject, sizeof subject, "%s %d", argv[3], written);
    strcpy((char*)x.from, "Editor");
    strcpy((char*)x.to, "All");
    strcpy((char*)x.subj, subject);
    x.attr = MSGLOCAL;
    x.orig.zone = 2;
    x.orig.net = 5020;
    x.orig.node = 9999;
    snprintf(text, sizeof text,
             "Line 0 of %s\rLine 1 of %s\r--- smapi_writer\r * Origin: smapi (2:5020/9999)\r",
             subject, subject);
    /* The whole text goes in one call, its length given as both chunk and total; no control data. */
    if (MsgWriteMsg(msg, 0, &x, (byte*)text, strlen(text), strlen(text), 0, NULL) != 0) {
      fprintf(stderr, "MsgWriteMsg failed: %d\n", msgapierr);
      return 1;
    }
    MsgCloseMsg(msg);
    MsgUnlock(area);
    MsgCloseArea(area);
    ++written;
    if (pause > 0) usleep(pause);
  }
  MsgCloseApi();
  printf("%d\n", written);
  return 0;
}
