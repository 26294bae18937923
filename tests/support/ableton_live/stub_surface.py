# The base class both stand-in control-surface frameworks share; each names its framework, so
# the host's log shows which one the script chose.


def surface_class(framework):
    class ControlSurface(object):
        def __init__(self, c_instance=None, *a, **k):
            self._c_instance = c_instance
            c_instance.note("base_init", framework)

        def update_display(self):
            pass

        def disconnect(self):
            self._c_instance.note("base_disconnect", framework)

    return ControlSurface
