/*
 * Declares how the types of fixtures.hpp are read and written, and parses texts for their tests.
 * Each record lists its fields in the order its array form uses, with the rule for an absent key
 * and for what is left out on writing. Tagged enumerations tie a tag to each alternative, and the
 * fields of an alternative are declared separately. The resulting declarations serve the engine's
 * readers, writers and debug output, while parsed supplies the tree that refusal reads from.
 */
#include "fixtures.hpp"

#include <gtest/gtest.h>

#include "protocol/rec/path.hpp"
#include "protocol/rec/declare.hpp"

namespace wendro::rectest {

json::Value parsed(std::string_view text) {
  auto v = json::parse(text);
  // EXPECT is used because ASSERT cannot return from a function with a result. A text that does
  // not parse marks the test as failed and continues with a default value.
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

// For `[1,null]`, flag and extra may be missing but last may not, so the refusal gives length 4.
REC_RECORD(Probe, F(id).req(), F(note).opt(), F(flag).def(), F(extra).opt_or_none(), F(last).opt())
REC_RECORD(Loose, F(a).opt_or_none(), F(b).def())
REC_RECORD(Computed, F(bin).default_fn([](void* m) { *static_cast<std::string*>(m) = "/usr/bin/found"; }), F(n).def())
REC_ENUM(Colour, V(Red, "red"), V(DarkBlue, "dark_blue").alias("navy"))

REC_RECORD(Kinds, F(u8).def(), F(u16).def(), F(u32).def(), F(u64).def(), F(usize).def(), F(u128).def(),
           F(i32).def(), F(i64).def(), F(f32).def(), F(f64).def(), F(text).def(), F(path).def(), F(flag).def(),
           F(id).def(), F(at).def(), F(day).def(), F(list).def(), F(fixed).def(), F(pair).def(), F(names).def(),
           F(by_text).def(), F(by_id).def(), F(by_colour).def(), F(by_number).def(), F(maybe).opt_or_none(),
           F(patch).opt_or_none().tri_state(), F(b64).def(), F(bytes).def(), F(any).def(), F(colour).def())

REC_RECORD_STRICT(Strict, F(a).req(), F(b).def())
REC_RECORD_STRICT(Nothing)

REC_RECORD(Meta, F(label).req(), F(port).opt_or_none().omit_absent())
REC_RECORD(Hello, F(node_id).req(), F(meta).flatten())

REC_VARIANT(Outcome, Done, F(text).req())
REC_TAGGED(Outcome, "result", T(Done, "done"), T(Failed, "failed"))
REC_RECORD(Reply, F(id).req(), F(result).flatten())

REC_RECORD(Written, F(always).opt(), F(absent).opt().omit_absent(), F(empty).def().omit_empty(),
           F(falsy).def().omit_false(), F(deflt).def().omit_if_default(), F(patch).opt_or_none().tri_state(),
           F(ratio).def(), F(new_).def(), F(token).def().secret(), F(maybe_token).opt_or_none().secret())

REC_RECORD(Spec, F(prompt).req(), F(turns).def())
REC_VARIANT(Executor, Shell, F(command).req())
REC_TAGGED(Executor, "kind", T(Shell, "shell"), T_WRAPS(Agent, "agent", Spec))

REC_RECORD(TreeNode, F(name).req(), F(children).def().omit_empty(), F(spare).opt_or_none().omit_absent())
// The enumeration before its variants: either order has to start up.
REC_TAGGED(Expr, "op", T(Group, "group"), T(Leaf, "leaf"))
REC_VARIANT(Expr, Group, F(items).req())
REC_VARIANT(Expr, Leaf, F(value).def().omit_if_default())

REC_RECORD(Cached, F(name).req(), F(hits).not_on_wire())

REC_VARIANT(Job, Run, F(command).req(), F(codes).def(), F(colour).def())
REC_TAGGED(Job, "type", T(Idle, "idle"), T(Run, "run"))
REC_RECORD(Shift, F(id).req(), F(job).req())

REC_VARIANT(Ready, Port, F(port).def())
REC_VARIANT(Ready, Http, F(url).req())
REC_TAGGED(Ready, "kind", T(Port, "port"), T(Http, "http"))

}  // namespace wendro::rectest
