#include "codec/dictionary.h"

#include <new>

namespace zorv {

bool dict_create(dictionary& d, const codec_params& p) {
  uint32_t bits = 1;
  while ((1u << bits) < 2u * p.dict_size) ++bits;
  d.nodes.reset(new (std::nothrow) dict_node[p.dict_size + 1u]);
  d.links.reset(new (std::nothrow) uint16_t[p.dict_size + 1u + (size_t{1} << bits)]);
  d.link_to.reset(new (std::nothrow) uint32_t[p.dict_size + 1u]);
  d.leaves.reset(new (std::nothrow) uint64_t[(p.dict_size + 63) / 64]);
  if (!d.nodes || !d.links || !d.link_to || !d.leaves) return false;
  d.index_shift = 32 - bits;
  d.size = p.dict_size;
  d.first_dict_code = p.first_dict_code;
  d.alphabet_size = p.alphabet_size;
  dict_init(d);
  return true;
}

void dict_init(dictionary& d) {
  dict_node* n = d.nodes.get();
  for (uint32_t i = 0; i <= d.size; ++i) n[i] = {NO_NODE, 0, 0};
  for (uint32_t x = 0; x < d.alphabet_size; ++x) n[3 + x].ch = static_cast<uint8_t>(x);
  const uint32_t link_count = d.size + 1u + (1u << (32 - d.index_shift));
  for (uint32_t i = 0; i < link_count; ++i) d.links[i] = d.size;
  for (uint32_t w = 0; w < (d.size + 63u) / 64; ++w) d.leaves[w] = ~uint64_t{0};
  d.free_slot = d.first_dict_code;
  d.dict_full = false;
}

}  // namespace zorv
