/* Runs commands alternately, many times each, and prints the median wall
 * time and the peak resident memory of each, with ratios to the first and,
 * when there are more than two, to the second.
 *
 *   runner ROUNDS -- cmd1 args... -- cmd2 args... [-- cmd3 ...]
 *
 * Each command's standard output and error go to /dev/null. */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static int cmp_double(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: runner ROUNDS -- cmd... [-- cmd...]\n");
    return 2;
  }
  int rounds = atoi(argv[1]);
  char** cmds[16];
  int ncmd = 0;
  for (int i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "--") == 0) {
      argv[i] = NULL;
      if (i + 1 < argc && ncmd < 16) cmds[ncmd++] = &argv[i + 1];
    }
  }
  double* times = calloc((size_t)rounds * ncmd, sizeof(double));
  long peak[16] = {0};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  for (int r = 0; r < rounds; ++r) {
    for (int c = 0; c < ncmd; ++c) {
      struct timespec t0, t1;
      pid_t pid;
      clock_gettime(CLOCK_MONOTONIC, &t0);
      if (posix_spawn(&pid, cmds[c][0], &fa, NULL, cmds[c], environ) != 0) {
        perror(cmds[c][0]);
        return 1;
      }
      int status;
      struct rusage ru;
      wait4(pid, &status, 0, &ru);
      clock_gettime(CLOCK_MONOTONIC, &t1);
      times[c * rounds + r] =
          (t1.tv_sec - t0.tv_sec) * 1e6 + (t1.tv_nsec - t0.tv_nsec) / 1e3;
      if (ru.ru_maxrss > peak[c]) peak[c] = ru.ru_maxrss;
    }
  }
  double median[16];
  for (int c = 0; c < ncmd; ++c) {
    qsort(times + c * rounds, rounds, sizeof(double), cmp_double);
    median[c] = times[c * rounds + rounds / 2];
  }
  printf("%-58s %12s %8s %8s %14s\n", "command", "median (us)", "ratio", "vs 2nd",
         "max RSS (KiB)");
  for (int c = 0; c < ncmd; ++c) {
    char line[512] = "";
    for (char** a = cmds[c]; *a; ++a) {
      const char* base = a == cmds[c] && strrchr(*a, '/') ? strrchr(*a, '/') + 1 : *a;
      strncat(line, base, sizeof line - strlen(line) - 2);
      strncat(line, " ", sizeof line - strlen(line) - 1);
    }
    if (strlen(line) > 58) strcpy(line + 55, "...");
    char second[16] = "";
    if (ncmd > 2) snprintf(second, sizeof second, "%.2f", median[c] / median[1]);
    printf("%-58s %12.0f %8.2f %8s %14ld\n", line, median[c], median[c] / median[0], second,
           peak[c]);
  }
  return 0;
}
