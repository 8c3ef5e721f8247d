// Shows that scripts/emulated-cpu runs AVX-512 VNNI code: one vpdpbusd on zmm registers
// against a plain loop. Prints OK and exits with the status given as its first argument
// (0 without one), so it also checks that arguments and exit statuses come through; on a
// CPU without AVX-512 VNNI it dies of SIGILL.
//   gcc -static -O2 -o vnni_check tools/emulated-cpu/vnni_check.c
//   scripts/emulated-cpu -- ./vnni_check 3; echo $?
#include <immintrin.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

// Only this function may use AVX-512: the reference loop below stays plain.
__attribute__((target("avx512f,avx512vnni"), noinline)) static void dpbusd(int32_t acc[16], const uint8_t a[64],
                                                                           const int8_t b[64]) {
  __m512i r = _mm512_dpbusd_epi32(_mm512_loadu_si512(acc), _mm512_loadu_si512(a), _mm512_loadu_si512(b));
  _mm512_storeu_si512(acc, r);
}

int main(int argc, char** argv) {
  uint8_t a[64];
  int8_t b[64];
  int32_t got[16], want[16];
  for (int i = 0; i < 64; ++i) {
    a[i] = (uint8_t)(i * 37 + 200);  // spans 0..255, so unsigned handling shows
    b[i] = (int8_t)(i * 53 - 128);
  }
  for (int j = 0; j < 16; ++j) got[j] = want[j] = j * 1000 - 7000;
  for (int j = 0; j < 16; ++j)
    for (int k = 0; k < 4; ++k) want[j] += (int32_t)a[4 * j + k] * (int32_t)b[4 * j + k];
  dpbusd(got, a, b);
  for (int j = 0; j < 16; ++j) {
    if (got[j] != want[j]) {
      printf("lane %d: vpdpbusd gave %d, the plain loop %d\n", j, got[j], want[j]);
      return 1;
    }
  }
  for (int i = 1; i < argc; ++i) printf("argument %d: [%s]\n", i, argv[i]);
  printf("OK\n");
  return argc > 1 ? atoi(argv[1]) : 0;
}
