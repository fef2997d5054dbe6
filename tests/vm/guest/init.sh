#!/qx/busybox sh
# The guest's first process: loads the IPMI, virtio and 9p modules, mounts the host's /usr
# and the build tree read-only and the results directory, runs the case scripts of this boot
# and powers the machine off. Settings come from /qx/settings (written by the host).
/qx/busybox mkdir -p /qx/bin
/qx/busybox --install -s /qx/bin
export PATH=/qx/bin
. /qx/settings

# Every directory made here, those on the way to the build tree among them, is 0755 (as
# are the initramfs's own, / among them, made by the host under umask 022): the
# unprivileged cases must reach the tree.
umask 022
mkdir -p /proc /sys /dev /tmp /run /usr /qx/out
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs -o mode=1777 tmpfs /tmp
mount -t tmpfs -o mode=0755 tmpfs /run
# The build tree is mounted at its host path, which may lie under /tmp or /run: made after them.
mkdir -p "$QX_BUILD"
# The kernel's built-in initramfs holds /root at 0700: every directory on the way to the tree
# must be searchable by the unprivileged cases, whoever made it.
dir=$QX_BUILD
while [ "$dir" != / ]; do
  dir=$(dirname "$dir")
  chmod a+x "$dir"
done
while read -r module; do
  insmod "/qx/modules/$module" || echo "qx-vm: insmod $module failed"
done </qx/modules.order
opts=trans=virtio,version=9p2000.L
mount -t 9p -o "$opts,ro,cache=loose" usr /usr || echo "qx-vm: no /usr"
mount -t 9p -o "$opts,ro,cache=loose" build "$QX_BUILD" || echo "qx-vm: no build tree"
mount -t 9p -o "$opts,cache=none" out /qx/out || echo "qx-vm: no results directory"

export PATH=/usr/sbin:/usr/bin:/qx/bin HOME=/root LANG=C
mkdir -p /root
. /qx/lib.sh
for script in /qx/cases/*.sh; do
  QX_SCRIPT=$(basename "$script" .sh)
  # shellcheck disable=SC1090  # the cases of this boot
  ( . "$script" ) || qx_fail "$QX_SCRIPT" "the case script ended with status $?"
done
echo "done" >>/qx/out/results
sync
poweroff -f
