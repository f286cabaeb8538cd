// A small program with one function of each kind a stack trace has to name,
// each holding a call site. oracle.cmake builds it in every flavour of
// compiler, DWARF version, debug level, optimisation and linking;
// oracle_test.cc asks our reader and llvm-symbolizer about its call sites.
//
// Every call must survive -O2 so that its call site is there to be asked
// about: callees are noinline and write to a volatile, and the empty asm
// statements after calls keep them from being merged or turned into jumps.

volatile int sink;

// GCC makes specialised copies of noinline functions (".isra.0"), whose
// debug entries it writes anew at the top of the unit. noipa keeps the
// function whole, with its entry where the source puts it; clang has no
// such copies and no such attribute.
#if defined(__clang__)
#define KEEP_WHOLE __attribute__((noinline))
#else
#define KEEP_WHOLE __attribute__((noipa))
#endif

[[gnu::noinline]] void Leaf(int x) {
  sink = x;
  asm volatile("");
}

// A cold path: GCC moves it out of its function into a ".cold" part, so
// the function's code is in two pieces.
[[gnu::noinline, gnu::cold]] void Rare(int x) {
  Leaf(-x);
  asm volatile("");
}

namespace {

// Internal linkage: GCC gives its entry no linkage name, so a trace names
// it from the symbol table.
[[gnu::noinline]] void InAnonymous(int x) {
  Leaf(x);
  asm volatile("");
}

}  // namespace

namespace fixture {

[[gnu::noinline]] void InNamespace(int x) {
  InAnonymous(x + 1);
  asm volatile("");
}

class Counter {
 public:
  [[gnu::noinline]] void Add(int x);
  int total = 0;
};

// Defined out of its class: its entry refers to the declaration in the class.
void Counter::Add(int x) {
  total += x;
  InNamespace(total);
  asm volatile("");
}

}  // namespace fixture

// Inlined at every optimisation level.
[[gnu::always_inline]] inline void AlwaysInlined(int x) {
  fixture::InNamespace(x * 2);
  asm volatile("");
}

// Small enough that -O2 inlines it; -O0 keeps the call.
static inline void SmallStatic(int x) {
  InAnonymous(x - 1);
  asm volatile("");
}

template <class F>
[[gnu::noinline]] void Apply(F f) {
  f(sink);
  asm volatile("");
}

[[gnu::noinline]] void Lambdas() {
  // Kept out of line: its call operator is a function of its own.
  auto out_of_line = [](int v) __attribute__((noinline)) {
    InAnonymous(v);
    asm volatile("");
  };
  Apply(out_of_line);
  // Inlined here at -O2.
  auto inlined = [](int v) {
    InAnonymous(v + 2);
    asm volatile("");
  };
  inlined(sink);
  asm volatile("");
}

// Lexical blocks with locals, and a lambda handed on from a nested block:
// at -g2 GCC puts its closure type, and in it its call operator's entry,
// inside the blocks (a named lambda's type goes to the function instead).
// Kept whole, it stays there at -O2 too.
[[gnu::noinline]] void Blocks(int n) {
  for (int i = 0; i < n; ++i) {
    int local = i * sink;
    InAnonymous(local);
    {
      int deeper = local + 1;
      Apply([deeper](int v) KEEP_WHOLE {
        InAnonymous(v + deeper);
        asm volatile("");
      });
    }
    asm volatile("");
  }
}

[[gnu::noinline]] void LocalClass() {
  struct Local {
    [[gnu::noinline]] void Run(int x) {
      InAnonymous(x + value);
      asm volatile("");
    }
    int value = 3;
  };
  Local local;
  local.Run(sink);
  asm volatile("");
}

int main() {
  fixture::Counter counter;
  counter.Add(sink);
  AlwaysInlined(sink);
  SmallStatic(sink);
  Lambdas();
  Blocks(sink + 2);
  LocalClass();
  if (sink == -1) Rare(sink);
  asm volatile("");
  return 0;
}
