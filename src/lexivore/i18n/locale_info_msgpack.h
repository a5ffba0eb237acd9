// LocaleInfo across process boundaries: the array [identifier, given_locale_name].
#pragma once

#include <string>

#include <msgpack.hpp>

#include "lexivore/i18n/locale_info.h"

namespace msgpack {
MSGPACK_API_VERSION_NAMESPACE(MSGPACK_DEFAULT_API_NS) {
namespace adaptor {

template <>
struct pack<lexivore::i18n::LocaleInfo> {
    template <class Stream>
    packer<Stream>& operator()(packer<Stream>& out, const lexivore::i18n::LocaleInfo& l) const {
        out.pack_array(2);
        out.pack(l.identifier());
        out.pack(l.given_locale_name());
        return out;
    }
};

// Restored by constructing again (a ValueError for an identifier this side does not know).
template <>
struct as<lexivore::i18n::LocaleInfo> {
    lexivore::i18n::LocaleInfo operator()(const msgpack::object& o) const {
        if (o.type != msgpack::type::ARRAY || o.via.array.size != 2) throw msgpack::type_error();
        return lexivore::i18n::LocaleInfo(o.via.array.ptr[0].as<std::string>(),
                                          o.via.array.ptr[1].as<std::string>());
    }
};

}  // namespace adaptor
}  // MSGPACK_API_VERSION_NAMESPACE(MSGPACK_DEFAULT_API_NS)
}  // namespace msgpack
