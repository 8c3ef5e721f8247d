#pragma once
// Model ids reach folder names and URLs, so only a narrow form is accepted: one or two
// segments of letters, digits, ".", "_" and "-", separated by "/", no segment "." or "..".

#include <QString>

#include <optional>

namespace qv::llm {

bool isValidModelId(const QString& id);

// The last "/"-segment of the id (the whole id without "/").
QString lastModelIdSegment(const QString& id);

// `root`/`relative`, cleaned, when it stays strictly under `root`; none otherwise.
std::optional<QString> folderUnderRoot(const QString& root, const QString& relative);

}  // namespace qv::llm
