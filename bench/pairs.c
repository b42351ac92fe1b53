/* Times commands in interleaved rounds: each round runs every command once,
 * starting with a different one each time, so that a change in the
 * machine's load (other guests, the page cache, the clock) falls on all of
 * them alike. Prints, for each command, the command, then its median wall
 * time and interquartile range in milliseconds, tab-separated.
 *   pairs RUNS COMMAND... [-- COMMAND...]...
 * Each command is run without a shell, its output and errors discarded;
 * three rounds that are not counted come first. */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

enum { kMaxCommands = 8, kWarmup = 3 };

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static double runOnce(char** argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const double start = now();
  if (posix_spawnp(&pid, argv[0], &actions, NULL, argv, environ) != 0) {
    fprintf(stderr, "pairs: cannot run %s\n", argv[0]);
    exit(2);
  }
  int status;
  waitpid(pid, &status, 0);
  const double took = now() - start;
  posix_spawn_file_actions_destroy(&actions);
  return took * 1000;
}

static int byValue(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

/* The q-th quantile of sorted `v` (n values), linearly interpolated. */
static double quantile(const double* v, int n, double q) {
  const double at = q * (n - 1);
  const int i = (int)at;
  return i + 1 < n ? v[i] + (at - i) * (v[i + 1] - v[i]) : v[i];
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: pairs RUNS COMMAND... [-- COMMAND...]...\n");
    return 2;
  }
  const int runs = atoi(argv[1]);
  char** commands[kMaxCommands];
  int count = 0;
  for (int i = 2; i < argc && count < kMaxCommands;) {
    commands[count++] = argv + i;
    while (i < argc && strcmp(argv[i], "--") != 0) ++i;
    if (i < argc) argv[i++] = NULL;
  }
  if (runs < 1) return 2;
  double* times = malloc(sizeof(double) * (size_t)(runs * count));
  if (times == NULL) return 2;
  for (int round = -kWarmup; round < runs; ++round) {
    for (int k = 0; k < count; ++k) {
      const int c = (k + (round < 0 ? 0 : round)) % count;
      const double t = runOnce(commands[c]);
      if (round >= 0) times[c * runs + round] = t;
    }
  }
  for (int c = 0; c < count; ++c) {
    double* v = times + c * runs;
    qsort(v, (size_t)runs, sizeof *v, byValue);
    for (char** a = commands[c]; *a != NULL; ++a) {
      printf("%s%s", a == commands[c] ? "" : " ", *a);
    }
    printf("\t%.2f\t%.2f-%.2f\n", quantile(v, runs, 0.5),
           quantile(v, runs, 0.25), quantile(v, runs, 0.75));
  }
  free(times);
  return 0;
}
