/*
 * Takes operation names from the protobuf descriptor of the request's "op" oneof at run time, so a
 * field added there is named here without a change.
 */
#include "proto/operation_name.h"

namespace {

// The lookup result is dereferenced directly, so the oneof must keep the name "op".
const google::protobuf::OneofDescriptor& operations() {
    return *krl::wire::Request::descriptor()->FindOneofByName("op");
}

}  // namespace

std::string operationName(const krl::wire::Request& request) {
    const google::protobuf::FieldDescriptor* field =
        request.GetReflection()->GetOneofFieldDescriptor(request, &operations());
    return field == nullptr ? std::string() : field->name();
}

std::vector<std::string> requestOperationNames() {
    std::vector<std::string> names;
    for (int i = 0; i < operations().field_count(); ++i) names.push_back(operations().field(i)->name());
    return names;
}
