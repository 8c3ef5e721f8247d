#include "dtype.h"

namespace qv::ml {
namespace {
struct DTypeInfo {
  DType type;
  std::string_view name;
  size_t size;
};
constexpr DTypeInfo kTypes[] = {
    {DType::F32, "F32", 4},  {DType::F16, "F16", 2}, {DType::BF16, "BF16", 2}, {DType::U32, "U32", 4},
    {DType::I32, "I32", 4},  {DType::U8, "U8", 1},   {DType::I8, "I8", 1},     {DType::U16, "U16", 2},
    {DType::I16, "I16", 2},  {DType::I64, "I64", 8}, {DType::U64, "U64", 8},   {DType::F64, "F64", 8},
    {DType::Bool, "BOOL", 1},
};
}  // namespace

size_t dtypeSize(DType t) {
  for (const auto& i : kTypes)
    if (i.type == t) return i.size;
  return 0;
}

std::string_view dtypeName(DType t) {
  for (const auto& i : kTypes)
    if (i.type == t) return i.name;
  return "?";
}

bool dtypeFromName(std::string_view name, DType* out) {
  for (const auto& i : kTypes)
    if (i.name == name) {
      *out = i.type;
      return true;
    }
  return false;
}

}  // namespace qv::ml
