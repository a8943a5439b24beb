/* c_host FILE: the SHA-256 of a text and of FILE while the caller waits, then of FILE again as
 * a background job with its progress, through the C interface. */
#include <quvchecksum/quvchecksum.h>

#include <stdio.h>
#include <string.h>

struct job {
  int finished;
  char sum[65]; /* the checksum, or "" after an error */
};

/* Events come on this thread, from inside quvchecksum_invoke or quvchecksum_iterate. */
static void on_event(void* user, int32_t number, quvchecksum_variant* args, size_t count) {
  struct job* job = user;
  (void)count;
  if (number == QUVCHECKSUM_EVENT_PROGRESS) {
    printf("%d %%\n", args[0].int32);
  } else if (number == QUVCHECKSUM_EVENT_FINISHED) {
    job->finished = 1;
    snprintf(job->sum, sizeof job->sum, "%.*s", (int)args[0].length, args[0].text);
  }
  /* QUVCHECKSUM_EVENT_ERRORCODE: the same number and text come from quvchecksum_last_error. */
}

static quvchecksum_variant text(const char* value) {
  quvchecksum_variant variant = {QUVCHECKSUM_TEXT, 0, value, strlen(value)};
  return variant;
}

/* Says what the control's last failure was, and ends the host. */
static int fail(quvchecksum* control, const char* what) {
  const char* description = "";
  int32_t number = quvchecksum_last_error(control, &description);
  fprintf(stderr, "c_host: %s: error %d: %s\n", what, number, description);
  quvchecksum_destroy(control);
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: c_host FILE\n");
    return 2;
  }
  quvchecksum* control = quvchecksum_create(); /* on the thread that runs the main context */
  if (control == NULL) return 1;
  quvchecksum_variant result;

  /* A string method: the text and its Length in bytes (here 3: "abc" without its NUL). */
  quvchecksum_variant string_args[2] = {text("abc"), {QUVCHECKSUM_INT32, 3, NULL, 0}};
  if (quvchecksum_invoke(control, QUVCHECKSUM_DISPID_SHA256STRING, string_args, 2, &result) !=
      QUVCHECKSUM_OK)
    return fail(control, "abc");
  printf("abc: %.*s\n", (int)result.length, result.text);

  /* A file method, while the caller waits: an error is the call's result (3, 5, 8; 70 or
   * 5001 when the engine cannot be deployed). */
  quvchecksum_variant file_args[1] = {text(argv[1])};
  if (quvchecksum_invoke(control, QUVCHECKSUM_DISPID_SHA256FILE, file_args, 1, &result) !=
      QUVCHECKSUM_OK)
    return fail(control, argv[1]);
  printf("%s: %.*s\n", argv[1], (int)result.length, result.text);

  /* The background job: Progress and Finished come from the ticks of the GLib main context. */
  struct job job = {0, ""};
  if (quvchecksum_advise(control, on_event, &job) == 0) return fail(control, "advise");
  quvchecksum_variant job_args[2] = {text("sha-256"), text(argv[1])};
  if (quvchecksum_invoke(control, QUVCHECKSUM_DISPID_NEWCHECKSUMFILE, job_args, 2, NULL) !=
      QUVCHECKSUM_OK)
    return fail(control, argv[1]); /* refused: Finished "" has come already */
  while (!job.finished) quvchecksum_iterate(1);
  if (job.sum[0] == '\0') return fail(control, argv[1]); /* 9: cancelled, or unreadable */
  printf("%s (job): %s\n", argv[1], job.sum);
  quvchecksum_destroy(control);
  return 0;
}
