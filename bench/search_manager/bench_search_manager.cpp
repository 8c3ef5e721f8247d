// Start-up cost of the transcript search index: how long opening "search.sws" blocks the
// caller (the main thread at start), by document count, with 1024-d vectors.
// The second figure is the longest stall of the main event loop while SearchIndex::open
// reads the same file on its own thread.
// Usage: bench_search_manager [max-docs (10000)] [runs (5)]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "search/search_index.h"

using qv::search::SearchIndex;

namespace {

const char* const kWords[] = {"budget", "meeting", "review", "design", "launch", "customer", "server",
                              "hiring", "travel", "roadmap", "bug", "release", "sales", "contract"};

void buildFile(const QString& dir, int docs) {
  sws_config_t c{1024, 16, 200, 50, 0};
  sws_index_t* idx = sws_create(c);
  std::mt19937 rng(7);
  std::normal_distribution<float> g;
  std::vector<float> v(1024);
  for (int i = 0; i < docs; ++i) {
    std::string text;
    for (int w = 0; w < 200; ++w) {
      text += kWords[rng() % (sizeof kWords / sizeof *kWords)];
      text += ' ';
    }
    for (float& x : v) x = g(rng);
    sws_add(idx, std::uint64_t(i) * 2654435761u + 1, text.c_str(), v.data(), 1024);
  }
  const QByteArray path = QFile::encodeName(dir + "/search.sws");
  if (sws_save(idx, path.constData()) != 0) std::fprintf(stderr, "save failed\n");
  sws_free(idx);
}

QCoro::Task<void> openOnce(QString dir, int docs, bool* done) {
  auto index = co_await SearchIndex::open(1024, dir);
  if (int(index->count()) != docs) std::fprintf(stderr, "open loaded %u of %d\n", index->count(), docs);
  *done = true;
}

// Longest gap between two turns of the event loop while the file is read off the main thread.
double openStallMs(const QString& dir, int docs) {
  bool done = false;
  auto task = openOnce(dir, docs, &done);
  QElapsedTimer t;
  t.start();
  qint64 last = t.nsecsElapsed(), worst = 0;
  while (!done) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    const qint64 now = t.nsecsElapsed();
    worst = std::max(worst, now - last);
    last = now;
  }
  return double(worst) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int maxDocs = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  std::printf(
      "| documents | file MiB | blocking load ms (median of %d) | blocking load ms (max) | open() main-loop stall ms (max) |\n"
      "|---:|---:|---:|---:|---:|\n",
      runs);
  for (int docs : {1000, maxDocs}) {
    QTemporaryDir tmp;
    buildFile(tmp.path(), docs);
    std::vector<double> ms;
    for (int r = 0; r < runs; ++r) {
      QElapsedTimer t;
      t.start();
      SearchIndex index(1024, tmp.path());
      ms.push_back(double(t.nsecsElapsed()) / 1e6);
      if (int(index.count()) != docs) std::fprintf(stderr, "loaded %u of %d\n", index.count(), docs);
    }
    double stall = 0;
    for (int r = 0; r < runs; ++r) stall = std::max(stall, openStallMs(tmp.path(), docs));
    std::sort(ms.begin(), ms.end());
    std::printf("| %d | %.1f | %.1f | %.1f | %.1f |\n", docs,
                double(QFileInfo(tmp.path() + "/search.sws").size()) / 1048576.0, ms[ms.size() / 2], ms.back(), stall);
  }
  return 0;
}
