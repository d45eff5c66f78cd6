#include "media/edit_result.h"

#include "core/json.h"

namespace meldo {

std::string edit_result_to_json(const EditResult& result)
{
    json::Writer out;
    out.begin_object();
    out.key("path").string(result.path);
    out.key("before").number(result.before);
    out.key("after").number(result.after);
    out.key("removed_fillers").number(result.removed_fillers);
    out.end_object();
    return out.take();
}

} // namespace meldo
