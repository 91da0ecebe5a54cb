#pragma once
// The definitions of CompiledCodec (see record.hpp), for the one unit of each family that compiles its types'
// codecs with NUV_JSON_COMPILE_CODECS:
//
//   #include "protocol/documents.hpp"
//   #include "protocol/json/compiled.hpp"
//   NUV_JSON_COMPILE_CODECS(protocol::Root, protocol::Entry)
//
// Include it nowhere else: a unit that sees these definitions compiles the codec of every type it reads or
// writes that the extern declarations of the headers it includes do not name.

#include "protocol/json/record.hpp"
#include "protocol/json/text.hpp"

namespace nuv::json {

namespace detail {

template <class T, class N>
bool compiled_read(N v, T& out, Reader& r) {
    if constexpr (DescribedRecord<T>) {
        // RecordCodec<T>::read, through the object and array readers compiled beside it.
        if (v.kind() == Kind::Object) return CompiledCodec<T>::read_object(v, out, r);
        if (v.kind() == Kind::Array && !description_of<T>.objects_only)
            return CompiledCodec<T>::read_elements(v, out, r);
        return r.invalid_type(v, RecordCodec<T>::expecting());
    } else {
        return TaggedCodec<T>::read(v, out, r);
    }
}

}  // namespace detail

template <class T>
bool CompiledCodec<T>::read(ValueNode v, T& out, Reader& r) {
    return detail::compiled_read(v, out, r);
}
template <class T>
bool CompiledCodec<T>::read(DomNode v, T& out, Reader& r) {
    return detail::compiled_read(v, out, r);
}

template <class T>
void CompiledCodec<T>::write(std::string& out, const T& x) {
    if constexpr (DescribedRecord<T>) {
        out += '{';
        write_members(out, x, true);
        out += '}';
    } else {
        TaggedCodec<T>::write(out, x);
    }
}

template <class T>
std::size_t CompiledCodec<T>::size_estimate(const T& x) {
    if constexpr (DescribedRecord<T>) return RecordCodec<T>::size_estimate(x);
    else return TaggedCodec<T>::size_estimate(x);
}

template <class T>
Value CompiledCodec<T>::to_value(const T& x) {
    if constexpr (DescribedRecord<T>) {
        Object o;
        o.reserve(RecordCodec<T>::N_FIELDS);
        add_members(o, x);
        return Value(std::move(o));
    } else {
        return TaggedCodec<T>::to_value(x);
    }
}

template <class T>
std::string CompiledCodec<T>::expecting() {
    if constexpr (DescribedRecord<T>) return RecordCodec<T>::expecting();
    else return TaggedCodec<T>::expecting();
}

template <class T>
bool CompiledCodec<T>::read_object(ValueNode v, T& out, Reader& r, std::string_view skip)
    requires DescribedRecord<T>
{
    return RecordCodec<T>::read_object(v, out, r, skip);
}
template <class T>
bool CompiledCodec<T>::read_object(DomNode v, T& out, Reader& r, std::string_view skip)
    requires DescribedRecord<T>
{
    return RecordCodec<T>::read_object(v, out, r, skip);
}
template <class T>
bool CompiledCodec<T>::read_elements(ValueNode v, T& out, Reader& r, std::size_t skip)
    requires DescribedRecord<T>
{
    return RecordCodec<T>::read_elements(v, out, r, skip);
}
template <class T>
bool CompiledCodec<T>::read_elements(DomNode v, T& out, Reader& r, std::size_t skip)
    requires DescribedRecord<T>
{
    return RecordCodec<T>::read_elements(v, out, r, skip);
}
template <class T>
void CompiledCodec<T>::write_members(std::string& out, const T& x, bool first)
    requires DescribedRecord<T>
{
    RecordCodec<T>::write_members(out, x, first);
}
template <class T>
std::size_t CompiledCodec<T>::members_size_estimate(const T& x)
    requires DescribedRecord<T>
{
    return RecordCodec<T>::members_size_estimate(x);
}
template <class T>
void CompiledCodec<T>::add_members(Object& o, const T& x)
    requires DescribedRecord<T>
{
    RecordCodec<T>::add_members(o, x);
}

}  // namespace nuv::json

#define NUV_JSON_COMPILE_CODEC(T)                                                                   \
    static_assert(compiled_once<T>, "list " #T " in NUV_JSON_EXTERN_CODECS after its description"); \
    template struct CompiledCodec<T>;
// Compiles the codecs of the types (named from namespace nuv) that their header lists in NUV_JSON_EXTERN_CODECS.
#define NUV_JSON_COMPILE_CODECS(...) \
    namespace nuv::json {            \
    NUV_JSON_FOR_EACH(NUV_JSON_COMPILE_CODEC, __VA_ARGS__) \
    }
