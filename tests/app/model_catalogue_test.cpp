// Every model the application asks for has a public source, and the addresses built from
// the catalogue are the hub's resolve paths.

#include "base/model_catalogue.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/app_state.h"
#include "audio/speech_engine.h"
#include "base/settings_store.h"
#include "search/embedding_engine.h"

namespace qv::model_catalogue_test {
namespace {

TEST(ModelCatalogue, EveryModelTheApplicationUsesHasAPublicSource) {
  struct Case {
    QString id;
    const char* repository;
  };
  const Case cases[] = {
      {kDefaultSpeechModel, "distil-whisper/distil-large-v3"},
      {QString::fromLatin1(audio::TranscriptionEngine::kPreviewModelName), "openai/whisper-tiny.en"},
      {kDefaultLLMModel, "mlx-community/gemma-4-e2b-it-4bit"},
      {kSmartToolsModel, "mlx-community/gemma-4-e2b-it-4bit"},
      {QStringLiteral("quorvel/Gemma4-E2B-audio-4bit"), "mlx-community/gemma-4-e2b-it-4bit"},  // the audio self-test
      {QString::fromLatin1(search::EmbeddingEngine::kModelId), "mlx-community/Qwen3-Embedding-0.6B-4bit-DWQ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id.toStdString());
    const ModelSource* source = findModelSource(c.id);
    ASSERT_NE(source, nullptr);
    EXPECT_STREQ(source->repository, c.repository);
    EXPECT_TRUE(source->namesOf(ModelFileKind::Required).contains("config.json"));
    EXPECT_TRUE(source->namesOf(ModelFileKind::Required).contains("tokenizer.json"));
    EXPECT_EQ(source->namesOf(ModelFileKind::Weights), QStringList{"model.safetensors"});
  }
  EXPECT_EQ(findModelSource("Tiny.en"), nullptr);  // exact names only
}

TEST(ModelCatalogue, AddressesAreTheHubsResolvePathsUnderOneBase) {
  MemorySettingsStore settings;
  EXPECT_EQ(modelDownloadBase(settings), QUrl("https://huggingface.co"));
  const ModelSource& gemma = *findModelSource(kDefaultLLMModel);
  EXPECT_EQ(modelFileUrl(modelDownloadBase(settings), gemma, "model.safetensors")->toString(),
            "https://huggingface.co/mlx-community/gemma-4-e2b-it-4bit/resolve/main/model.safetensors");
  settings.setString(QString::fromLatin1(kModelDownloadBaseSetting), "https://mirror.example/hf");
  EXPECT_EQ(modelFileUrl(modelDownloadBase(settings), gemma, "config.json")->toString(),
            "https://mirror.example/hf/mlx-community/gemma-4-e2b-it-4bit/resolve/main/config.json");
  EXPECT_FALSE(modelFileUrl(QUrl("http://mirror.example"), gemma, "config.json"));  // plain http off loopback
  EXPECT_FALSE(modelFileUrl(modelDownloadBase(settings), gemma, "../config.json"));
}

TEST(ModelCatalogue, TheShardIndexDecidesTheWeightFiles) {
  QTemporaryDir dir;
  EXPECT_EQ(weightFilesOf(dir.path()), QStringList{"model.safetensors"});
  struct Case {
    const char* index;
    QStringList weights;
  };
  const Case cases[] = {
      {R"({"weight_map": {"a": "model-00001-of-00002.safetensors", "b": "model-00002-of-00002.safetensors",
                          "c": "model-00001-of-00002.safetensors"}})",
       {"model-00001-of-00002.safetensors", "model-00002-of-00002.safetensors"}},
      {R"({"weight_map": {"a": "model.safetensors"}})", {"model.safetensors"}},
      {R"({"weight_map": {"a": "../outside.safetensors"}})", {"model.safetensors"}},
      {"not json", {"model.safetensors"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    QFile f(dir.path() + "/model.safetensors.index.json");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(c.index);
    f.close();
    EXPECT_EQ(weightFilesOf(dir.path()), c.weights);
  }
}

}  // namespace
}  // namespace qv::model_catalogue_test
