#pragma once
// The status type of the storage layer: what failed, in words, and what the user can do.

#include <QString>

#include <variant>

namespace qv {

enum class StoreErrorCode { Decode, Encode, Seal, Io, TooLarge };

struct QVError {
  StoreErrorCode code;
  QString message;
  QString recovery;  // empty when the user cannot act
};

template <class T>
using QVResult = std::variant<T, QVError>;

template <class T>
bool isError(const QVResult<T>& r) {
  return std::holds_alternative<QVError>(r);
}

}  // namespace qv
