// OcrOptions across process boundaries: [languages, zoom_factor, _ipp_enabled, filter names,
// store_options, engine_options]. Filters travel by class name; a name this side does not know
// is a type error.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <msgpack.hpp>

#include "lexivore/i18n/locale_info_msgpack.h"
#include "lexivore/ocr_engines/image_processing_pipelines.h"
#include "lexivore/ocr_engines/ocr_records.h"

namespace msgpack {
MSGPACK_API_VERSION_NAMESPACE(MSGPACK_DEFAULT_API_NS) {
    namespace adaptor {

    template <>
    struct pack<lexivore::ocr_engines::OcrOptions> {
        template <class Stream>
        packer<Stream>& operator()(packer<Stream>& out,
                                   const lexivore::ocr_engines::OcrOptions& o) const {
            // Class pointers mean nothing in another process, so the names are sent in their
            // place, in the same order.
            std::vector<std::string> filters;
            for (auto klass : o.image_processing_pipelines) filters.emplace_back(klass->name);
            // The count and the order of the six values must match what convert reads by position
            // below; a new field has to be added on both sides.
            out.pack_array(6);
            out.pack(o.languages);
            out.pack(o.zoom_factor);
            out.pack(o._ipp_enabled);
            out.pack(filters);
            out.pack(o.store_options);
            out.pack(o.engine_options);
            return out;
        }
    };

    template <>
    struct convert<lexivore::ocr_engines::OcrOptions> {
        const msgpack::object& operator()(const msgpack::object& o,
                                          lexivore::ocr_engines::OcrOptions& v) const {
            // An array of another length is refused before any element is touched, so the fixed
            // indexes below stay in bounds.
            if (o.type != msgpack::type::ARRAY || o.via.array.size != 6)
                throw msgpack::type_error();
            const auto* a = o.via.array.ptr;
            // The target is filled in place, so old entries are cleared first. A throw further
            // down leaves it partly overwritten, and its contents should then not be used.
            v.languages.clear();
            // The union member for arrays may be read only after this type check.
            if (a[0].type != msgpack::type::ARRAY) throw msgpack::type_error();
            for (std::uint32_t i = 0; i < a[0].via.array.size; ++i) {
                v.languages.push_back(a[0].via.array.ptr[i].as<lexivore::i18n::LocaleInfo>());
            }
            v.zoom_factor = a[1].as<double>();
            v._ipp_enabled = a[2].as<bool>();
            v.image_processing_pipelines.clear();
            for (const auto& name : a[3].as<std::vector<std::string>>()) {
                auto klass = lexivore::ocr_engines::find_pipeline_class(name);
                // A null class must not enter the list, because users of the list, such as pack
                // above, dereference each entry.
                if (klass == nullptr) throw msgpack::type_error();
                v.image_processing_pipelines.push_back(klass);
            }
            v.store_options = a[4].as<bool>();
            v.engine_options = a[5].as<std::map<std::string, bool>>();
            return o;
        }
    };

    }  // namespace adaptor
}  // MSGPACK_API_VERSION_NAMESPACE(MSGPACK_DEFAULT_API_NS)
}  // namespace msgpack
