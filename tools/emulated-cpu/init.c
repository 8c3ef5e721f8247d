// The first process of scripts/emulated-cpu's throwaway guest: runs the one program the
// initramfs holds, prints its exit status on a marker line the host waits for, and powers
// off. Built with gcc -static, so the initramfs needs nothing else.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#define PROGRAM "/program"
#define ARGS "/program.args"  // argv, each argument ended by a NUL byte
#define MAX_ARGS 4096

static void say(const char* fmt, const char* what, int err) {
  fprintf(stderr, "emulated-cpu init: ");
  fprintf(stderr, fmt, what);
  if (err) fprintf(stderr, ": %s", strerror(err));
  fprintf(stderr, "\n");
}

static void mountIfMissing(const char* source, const char* target, const char* type) {
  mkdir(target, 0755);
  if (mount(source, target, type, 0, NULL) != 0 && errno != EBUSY) say("cannot mount %s", target, errno);
}

// The kernel opens /dev/console for us only if the initramfs has that node; without it our
// output would go nowhere, so open it from devtmpfs.
static void openConsole(void) {
  if (fcntl(1, F_GETFD) != -1) return;
  int fd = open("/dev/console", O_RDWR | O_NOCTTY);
  if (fd < 0) return;
  for (int i = 0; i < 3; ++i)
    if (fd != i) dup2(fd, i);
  if (fd > 2) close(fd);
}

static char** readArgs(void) {
  static char buf[1 << 20];
  static char* argv[MAX_ARGS + 1];
  int fd = open(ARGS, O_RDONLY);
  size_t len = 0;
  if (fd >= 0) {
    ssize_t n;
    while (len < sizeof buf && (n = read(fd, buf + len, sizeof buf - len)) > 0) len += (size_t)n;
    close(fd);
  }
  int argc = 0;
  for (size_t i = 0; i < len && argc < MAX_ARGS; ++argc) {
    argv[argc] = buf + i;
    i += strnlen(buf + i, len - i) + 1;
  }
  if (argc == 0) argv[argc++] = PROGRAM;
  if (len == sizeof buf) buf[len - 1] = '\0';
  argv[argc] = NULL;
  return argv;
}

static void powerOff(void) {
  // The serial port sends slowly and power-off does not wait for it: without this the host
  // could miss the marker line.
  tcdrain(1);
  tcdrain(2);
  sync();
  reboot(RB_POWER_OFF);
  for (;;) pause();  // PID 1 must not exit: the kernel would panic
}

int main(void) {
  mountIfMissing("devtmpfs", "/dev", "devtmpfs");
  openConsole();
  mountIfMissing("proc", "/proc", "proc");
  mountIfMissing("sysfs", "/sys", "sysfs");
  mountIfMissing("tmpfs", "/tmp", "tmpfs");

  char** argv = readArgs();
  char* envp[] = {"PATH=/", "HOME=/", "TMPDIR=/tmp", NULL};
  printf("QV-EMULATED-START\n");
  fflush(stdout);
  int status = 127;
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir("/") != 0) _exit(127);
    execve(PROGRAM, argv, envp);
    say("cannot run %s", argv[0], errno);
    _exit(127);
  }
  if (pid < 0) {
    say("cannot fork for %s", argv[0], errno);
  } else {
    int ws;
    // Reap whatever else ends (orphans are ours as PID 1) until the program itself does.
    for (;;) {
      pid_t done = wait(&ws);
      if (done == pid) break;
      if (done < 0 && errno != EINTR) {
        ws = 127 << 8;
        break;
      }
    }
    if (WIFEXITED(ws)) {
      status = WEXITSTATUS(ws);
    } else if (WIFSIGNALED(ws)) {
      status = 128 + WTERMSIG(ws);
      fprintf(stderr, "emulated-cpu init: %s killed by signal %d (%s)\n", argv[0], WTERMSIG(ws),
              strsignal(WTERMSIG(ws)));
    }
  }
  fflush(stderr);
  printf("QV-EMULATED-EXIT %d\n", status);
  fflush(stdout);
  powerOff();
}
