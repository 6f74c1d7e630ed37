/*
 * Gives a resolved flag its serialized form, with a word for the layer that decided it and the
 * remote state where there is one.
 */
#include "protocol/update/feature_flags.hpp"

#include "protocol/rec/declare.hpp"

namespace wendro {

REC_ENUM(FeatureSource, V(Default, "default"), V(Remote, "remote"), V(EarlyAccess, "early_access"),
         V(Cluster, "cluster"), V(Node, "node"))
REC_RECORD(ResolvedFeature, F(id).req(), F(enabled).req(), F(source).req(), F(remote).opt_or_none().omit_absent())

}  // namespace wendro
