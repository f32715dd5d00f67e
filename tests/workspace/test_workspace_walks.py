"""The cell's configuration walks the names a workspace lists, and each lookup is a call that may
change that list. Runs in its own interpreter: before the walk took a copy, it read freed memory."""

WALK = """
import gc
from halvorn.item import CustomItem
from halvorn.workspace import Workspace

asked = []

class Ordered(Workspace):
    '''Lists its items in an order it keeps itself, and forgets all but the first once one is asked.'''
    def getItems(self):
        return self.order

    def getItem(self, name):
        asked.append(str(name))
        if name == "item-0":
            del self.order[1:]
            gc.collect()
            [str(n) * 3 for n in range(1000)]  # reuses what was freed
        return super().getItem(name=name)

cell = Ordered()
for n in range(64):
    CustomItem(workspace=cell, name=f"item-{n}")
cell.order = ["".join(["item-", str(n)]) for n in range(64)]  # names held by this list alone
config = cell._getConfig()
print(asked == [f"item-{n}" for n in range(64)], sorted(config.items) == sorted(f"item-{n}" for n in range(64)))
"""


def test_a_lookup_that_shortens_the_list_of_names_does_not_cut_the_configuration_short(run_isolated):
    done = run_isolated(WALK)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.split() == ["True", "True"]
