#include "llm/model_files.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "ml/runtime.h"
#include "tinymodel/tiny_model.h"

namespace qv::llm {
namespace {

void rewrite(const QString& path, const std::function<QByteArray(QByteArray)>& change) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray data = change(f.readAll());
  f.close();
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(data);
}

TEST(DamagedModelFiles, TruncatedOrUnparsableFilesGoWellFormedOnesStay) {
  QTemporaryDir dir;
  const QString folder = dir.path() + "/m";
  ASSERT_TRUE(qv::tinymodel::writeTinyModel(folder.toStdString(), {}));
  EXPECT_TRUE(removeDamagedModelFiles(folder).isEmpty());

  // An unknown architecture fails to load but is not damage.
  rewrite(folder + "/config.json", [](QByteArray d) { return d.replace("\"qwen3\"", "\"martian\""); });
  ml::ModelConfiguration config;
  config.folder = folder.toStdString();
  auto loaded = ml::ModelContainer::load(config);
  ASSERT_FALSE(loaded.ok());
  EXPECT_NE(loaded.error().message.find("martian"), std::string::npos) << loaded.error().message;
  EXPECT_TRUE(removeDamagedModelFiles(folder).isEmpty());

  rewrite(folder + "/model.safetensors", [](QByteArray d) { return d.left(d.size() - 10); });
  rewrite(folder + "/tokenizer.json", [](QByteArray d) { return d.left(d.size() / 2); });
  QStringList removed = removeDamagedModelFiles(folder);
  removed.sort();
  EXPECT_EQ(removed, (QStringList{"model.safetensors", "tokenizer.json"}));
  EXPECT_TRUE(QFile::exists(folder + "/config.json"));

  // A header length past the end of the file.
  QFile tiny(folder + "/other.safetensors");
  ASSERT_TRUE(tiny.open(QIODevice::WriteOnly));
  tiny.write(QByteArray("\xff\xff\x00\x00\x00\x00\x00\x00{}", 10));
  tiny.close();
  EXPECT_EQ(removeDamagedModelFiles(folder), QStringList{"other.safetensors"});
}

}  // namespace
}  // namespace qv::llm
